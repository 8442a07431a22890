# Shared by the end-to-end scripts: source it, define fail(), then use these.

# under_display FLAG "$0" "$@": the first time, runs the script again under a virtual display and a
# private session bus, with FLAG set so that the second run goes on. The server does not reset when
# its last client leaves: a program started right after another ended would find no display.
under_display() {
  local flag=$1
  shift
  if [ -z "${!flag:-}" ]; then
    export "$flag=1"
    exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- "$@"
  fi
}

# wait_for FILE TEXT: until TEXT appears in FILE (fixed string), for at most 90 s of real time.
wait_for() {
  for _ in $(seq 1 900); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no \"$2\" in $1"
}

# with_work: a private folder $work and the two programs most scripts start, $cdn_pid and
# $shell_pid, stopped and removed when the script ends.
with_work() {
  work=$(mktemp -d)
  cdn_pid=""
  shell_pid=""
  trap stop_work EXIT
  export GSK_RENDERER=cairo
}
stop_work() {
  [ -n "$shell_pid" ] && kill -TERM "$shell_pid" 2>/dev/null && wait "$shell_pid" 2>/dev/null
  [ -n "$cdn_pid" ] && kill -TERM "$cdn_pid" 2>/dev/null && wait "$cdn_pid" 2>/dev/null
  rm -rf "$work"
}

# record_opened DIR TYPE...: for this session only, the desktop's default handler of each MIME
# type (x-scheme-handler/<scheme> for addresses) is a recorder that appends what it was given to
# DIR/opened.txt. Sets XDG_DATA_HOME and XDG_CONFIG_HOME below DIR.
record_opened() {
  local dir=$1 type
  shift
  export XDG_DATA_HOME="$dir/xdg-data" XDG_CONFIG_HOME="$dir/xdg-config"
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/opened.txt"\n' "$dir" >"$dir/open-url"
  chmod +x "$dir/open-url"
  {
    printf '[Desktop Entry]\nType=Application\nName=kv e2e address recorder\nExec=%s/open-url %%u\n' "$dir"
    printf 'MimeType=%s;\nNoDisplay=true\n' "$(IFS=';'; echo "$*")"
  } >"$XDG_DATA_HOME/applications/kv-e2e-url.desktop"
  {
    echo "[Default Applications]"
    for type in "$@"; do echo "$type=kv-e2e-url.desktop"; done
  } >"$XDG_CONFIG_HOME/mimeapps.list"
}

# start_cdn SITE: serves the folder SITE with `kvctl demo-cdn` (its state in $work/cdn); sets
# cdn_pid and cdn, the CDN's address. Needs $kvctl, $work and fail().
start_cdn() {
  "$kvctl" demo-cdn --dir "$1" --state-dir "$work/cdn" --port 0 >"$work/cdn.log" 2>&1 &
  cdn_pid=$!
  for _ in $(seq 1 300); do grep -q '^cdn: ' "$work/cdn.log" && break; sleep 0.1; done
  cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
  [ -n "$cdn" ] || fail "the CDN did not start: $(cat "$work/cdn.log")"
}
