#!/usr/bin/env bash
# kvshell's device and window actions against the real desktop services, under a virtual display
# with a window manager and a private session bus:
#  - ENABLE_WAKELOCK reaches the idle inhibitor on the bus (a recorder owning the session
#    manager's name) and DISABLE_WAKELOCK releases the same inhibition;
#  - SET_FULLSCREEN true puts _NET_WM_STATE_FULLSCREEN on the window, false takes it off;
#  - SET_SYSTEM_UI_OVERLAY_STYLE's navColor shows behind the (transparent) page;
#  - ENABLE_WAKELOCK with an inhibitor that never answers leaves the window responsive and
#    answers {success:false} within its limit;
#  - LAUNCH_URL reaches the https handler registered in this test's own XDG folders, which
#    records the address; an in-app mode refuses a mailto: address.
# What happened is read from the page's reports in the shell's log and from the recorders.
set -euo pipefail
kvshell="$1"
kvctl="$2"
recorder="$3"
site="$4"
assets="$5"

source "$(dirname "$0")/lib.sh"

if [ -z "${KV_E2E_INNER:-}" ]; then
  export KV_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[$i]}" 2>/dev/null && wait "${pids[$i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
export GSK_RENDERER=cairo

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log "$work"/*.txt; do
    [ -e "$f" ] && { echo "--- $f ---" >&2; cat "$f" >&2; }
  done
  exit 1
}

# wait_for FILE TEXT: until TEXT appears in FILE (fixed string), for at most 60 s of real time.
wait_for() {
  for _ in $(seq 1 600); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no \"$2\" in $1"
}

# The handler of http(s) addresses for this session only: records what it was given.
record_opened "$work" x-scheme-handler/http x-scheme-handler/https

# The idle inhibitor: owns its name before the application starts, as a desktop session would.
"$recorder" "$work/inhibit.txt" >"$work/recorder.log" 2>&1 &
recorder_pid=$!
pids+=($!)
wait_for "$work/recorder.log" "ready"

# A window manager, so full-screen requests are carried out.
# "fixed" is one of the server's built-in fonts.
evilwm -fn fixed >"$work/wm.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || fail "the window manager did not start"

"$kvctl" demo-cdn --dir "$site" --state-dir "$work/cdn" --port 0 >"$work/cdn.log" 2>&1 &
pids+=($!)
wait_for "$work/cdn.log" "cdn: "
cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
mkdir -p "$work/tmp"
cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/cdn/demo-cdn-ca.pem", "assetsDir": "$assets"}
JSON
shell_log="$work/shell.log"
"$kvshell" --settings "$work/settings.json" --log-stderr >"$shell_log" 2>&1 &
pids+=($!)

wait_for "$shell_log" "SDK: kv-e2e ready"
wait_for "$shell_log" "SDK: kv-e2e info platform=linux kernel=$(uname -r)"
wait_for "$shell_log" "SDK: kv-e2e wakelock on {\"success\":true}"
wait_for "$work/inhibit.txt" "inhibit "
grep -E "^inhibit [0-9]+ flags=8 app=" "$work/inhibit.txt" >/dev/null || fail "no idle inhibition: $(cat "$work/inhibit.txt")"
cookie=$(sed -n 's/^inhibit \([0-9]*\) .*/\1/p' "$work/inhibit.txt" | head -1)
echo "wakelock reached the inhibitor: ok"

wait_for "$shell_log" "SDK: kv-e2e fullscreen on {\"success\":true}"
# The application's top-level window is the one the window manager keeps a state on.
window=""
for id in $(xdotool search --onlyvisible --class kvshell); do
  xprop -id "$id" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN && window=$id
done
[ -n "$window" ] || fail "no full-screen kvshell window: $(for id in $(xdotool search --class kvshell); do xprop -id "$id" WM_NAME _NET_WM_STATE; done)"
state() { xprop -id "$window" _NET_WM_STATE; }
echo "full screen on: ok"

# The page is transparent: once the loading overlay is gone, navColor shows behind it.
wait_for "$shell_log" "Loading overlay faded out"
pixel() { import -window root -crop 1x1+1590+990 -depth 8 txt:- 2>/dev/null | tail -1; }
for _ in $(seq 1 50); do
  pixel | grep -qi "#336699" && break
  sleep 0.1
done
pixel | grep -qi "#336699" || fail "page background is not the navColor: $(pixel)"
echo "navColor behind the page: ok"

# The page goes on after a click.
xdotool mousemove 800 500 click 1
wait_for "$shell_log" "SDK: kv-e2e fullscreen off {\"success\":true}"
state | grep -q _NET_WM_STATE_FULLSCREEN && fail "window still full screen: $(state)"
echo "full screen off: ok"

wait_for "$shell_log" "SDK: kv-e2e wakelock off {\"success\":true}"
wait_for "$work/inhibit.txt" "uninhibit $cookie"
echo "wakelock released: ok"

wait_for "$shell_log" "SDK: kv-e2e launch {\"success\":true}"
wait_for "$work/opened.txt" "https://kv-e2e.invalid/opened?from=page"
# The shell's own TLS module for its web engine stays out of the programs it launches.
[ ! -s "$work/opened-env.txt" ] || fail "a launched program inherited: $(cat "$work/opened-env.txt")"
wait_for "$shell_log" "SDK: kv-e2e launch in-app {\"success\":false,\"error\":\"Invalid argument: "
wait_for "$shell_log" "SDK: kv-e2e done"
echo "address launched: ok"

# The inhibitor hangs from now on; the page asks again after a click.
kill -USR1 "$recorder_pid"
wait_for "$work/inhibit.txt" "stalling"
xdotool mousemove --window "$window" 200 200 click 1
wait_for "$work/inhibit.txt" "held Inhibit"
wait_for "$shell_log" "SDK: kv-e2e wakelock hung {\"success\":false} after "
line_of() { grep -nF -- "$1" "$shell_log" | head -1 | cut -d: -f1; }
responsive=$(line_of "SDK: kv-e2e responsive while the inhibitor hangs after ")
hung=$(line_of "SDK: kv-e2e wakelock hung ")
[ -n "$responsive" ] && [ "$responsive" -lt "$hung" ] || fail "the window waited for the inhibitor"
quick=$(sed -n 's/.*SDK: kv-e2e responsive while the inhibitor hangs after \([0-9]*\) ms.*/\1/p' "$shell_log")
[ "$quick" -lt 1000 ] || fail "a bridge call took $quick ms while the inhibitor hung"
waited=$(sed -n 's/.*SDK: kv-e2e wakelock hung .* after \([0-9]*\) ms.*/\1/p' "$shell_log")
[ "$waited" -ge 2900 ] && [ "$waited" -lt 6000 ] || fail "the hung wake lock answered after $waited ms"
grep -qF "Wakelock [ERR] Failed to enable wakelock: timeout: The session's idle inhibitor did not answer within 3 s" \
  "$shell_log" || fail "no time-out line"
echo "hung inhibitor: window responsive, answered in $waited ms: ok"
