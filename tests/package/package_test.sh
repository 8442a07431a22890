#!/usr/bin/env bash
# The Debian package: built by scripts/package, checked with lintian (no error),
# desktop-file-validate and appstreamcli, then installed with apt-get and run from /usr under a
# virtual display and a private session bus on the demo CDN until the demo SDK is ready, with
# the installed web extension loaded. A second start with the same settings exits 0 and leaves
# the first window; activating the application over D-Bus starts it through the installed
# service file. The package is removed again whatever happens.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
id=dev.kvshell.KVShell
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ -z "${KV_PACKAGE_INNER:-}" ]; then
  deb=$("$root/scripts/package" | tail -1)
  echo "package: $deb"

  lintian --fail-on error --tag-display-limit 0 "$deb"
  echo "lintian: no errors"

  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$deb" "$unpacked"
  desktop-file-validate "$unpacked/usr/share/applications/$id.desktop"
  appstreamcli validate --no-net "$unpacked/usr/share/metainfo/$id.metainfo.xml"
  echo "desktop entry and metadata: valid"

  remove() { $SUDO apt-get remove -y -q --purge -o DPkg::Lock::Timeout=300 kvshell >/dev/null; }
  trap 'remove; rm -rf "$unpacked"' EXIT
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" >/dev/null
  version=$(/usr/bin/kvshell --version)
  [[ "$version" =~ ^kvshell\ [0-9.]+\ \(build\ [0-9A-Za-z.]+\)$ ]] || { echo "FAIL: kvshell --version: $version" >&2; exit 1; }
  echo "installed: $version"

  status=0
  KV_PACKAGE_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- "$0" || status=$?
  remove
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-query -W -f='${Status}' kvshell 2>/dev/null | grep -q "install ok installed" && { echo "FAIL: still installed" >&2; exit 1; }
  echo "removed"
  exit "$status"
fi

# Inside the virtual display and the private session bus.
source "$root/tests/e2e/lib.sh"
work=$(mktemp -d)
cdn_pid="" shell_pid="" other_pid=""
cleanup() {
  for p in $shell_pid $cdn_pid; do kill -TERM "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  # Started by the bus, not by this script: wait until it has gone.
  if [ -n "$other_pid" ] && kill -TERM "$other_pid" 2>/dev/null; then
    for _ in $(seq 1 100); do kill -0 "$other_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export GSK_RENDERER=cairo
fail() {
  echo "FAIL: $*" >&2
  cat "$work"/*.log >&2 2>/dev/null || true
  exit 1
}
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}
windows() { xdotool search --onlyvisible --class kvshell 2>/dev/null | wc -l; }

/usr/bin/kvctl demo-cdn --dir "$root/demo" --state-dir "$work/cdn" >"$work/cdn.log" 2>&1 &
cdn_pid=$!
wait_for "$work/cdn.log" "cdn: "
cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
mkdir -p "$work/tmp"
# No assetsDir: the installed assets are the ones in use.
cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/cdn/demo-cdn-ca.pem"}
JSON

/usr/bin/kvshell --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
shell_pid=$!
wait_for "$work/shell.log" "Loading overlay faded out"
maps=""
for p in $(descendants "$shell_pid"); do maps+=$(cat "/proc/$p/maps" 2>/dev/null || true); done
grep -qF "/usr/lib/kvshell/webext/libkvwebext.so" <<<"$maps" || fail "the web processes did not load the installed web extension"
grep -qF "/usr/lib/kvshell/tlsmodule/libkvtlsextra.so" <<<"$maps" || fail "the engine's processes did not load the installed TLS module"
grep -qF "$root/build" <<<"$maps" && fail "a web process loaded something from the build folder"
echo "installed kvshell: demo SDK ready with the installed web extension and TLS module"

# The second start presents the first window and exits 0.
second=0
timeout 60 /usr/bin/kvshell --settings "$work/settings.json" >"$work/second.log" 2>&1 || second=$?
[ "$second" -eq 0 ] || fail "the second start exited with $second"
wait_for "$work/shell.log" "Another start presented the running window"
kill -0 "$shell_pid" 2>/dev/null || fail "the first instance ended"
[ "$(windows)" -ge 1 ] || fail "the first window is gone"
echo "second start: exit 0, first window stays"
kill -TERM "$shell_pid"
wait "$shell_pid" || fail "the first instance did not end cleanly"
shell_pid=""

# D-Bus activation starts the application through the installed service file, over the default
# data folder (here below a temporary XDG_DATA_HOME).
cat >"$work/activated.json" <<JSON
{"tempDir": "$work/tmp", "configEndpoints": ["$cdn"], "extraCaFile": "$work/cdn/demo-cdn-ca.pem"}
JSON
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment \
  "{'KVSHELL_SETTINGS': '$work/activated.json', 'XDG_DATA_HOME': '$work/xdg-data', 'XDG_STATE_HOME': '$work/xdg-state', 'GSK_RENDERER': 'cairo'}" >/dev/null
timeout 60 gdbus call --session --dest "$id" --object-path "/${id//./\/}" \
  --method org.freedesktop.Application.Activate "{}" >/dev/null || fail "activation over D-Bus failed"
other_pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID "$id" | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
[ "$(readlink "/proc/$other_pid/exe")" = /usr/bin/kvshell ] || fail "the bus name is not held by the installed kvshell"
for _ in $(seq 1 300); do [ "$(windows)" -ge 1 ] && break; sleep 0.1; done
[ "$(windows)" -ge 1 ] || fail "the activated kvshell showed no window"
echo "D-Bus activation: started the installed kvshell"
