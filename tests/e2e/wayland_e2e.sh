#!/usr/bin/env bash
# kvshell on a Wayland desktop: a headless weston started here, the toolkit's default renderer,
# a private session bus with the test's own notification server, the test page served by
# `kvctl demo-cdn`:
#  1. STARTS (10) starts in a row each reach the page's READY and end cleanly on SIGTERM;
#  2. bridge calls are answered; a local notification reaches the server and its tap reaches the
#     page; the window opens at the size kept in the window state; in full screen the page fills
#     the screen exactly, back in the window it has the window's size again;
#  3. a second start hands over to the running one and exits;
#  4. the window state is written when the shell ends.
# What happened is read from the page's reports in the shell's log.
set -euo pipefail
kvshell="$1"
kvctl="$2"
server="$3"
site="$4"
assets="$5"
starts=${6:-10}

source "$(dirname "$0")/lib.sh"
under_wayland KV_WAYLAND_INNER "$0" "$@"

work=$(mktemp -d)
pids=()
shell_pid=""
cleanup() {
  [ -n "$shell_pid" ] && kill -TERM "$shell_pid" 2>/dev/null && wait "$shell_pid" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
  stop_wayland
}
trap cleanup EXIT
export XDG_STATE_HOME="$work/state" GNOTIFICATION_BACKEND=freedesktop

fail() { fail_with_logs "$*" "$wayland_dir/weston.log"; }

# ready_or_fail LOG TEXT: TEXT in LOG while the shell runs; a shell that ends first fails at once.
ready_or_fail() {
  for _ in $(seq 1 900); do
    grep -qF -- "$2" "$1" && return 0
    kill -0 "$shell_pid" 2>/dev/null || {
      wait "$shell_pid" && status=0 || status=$?
      shell_pid=""
      fail "kvshell ended with status $status before \"$2\""
    }
    sleep 0.1
  done
  fail "no \"$2\" in $1"
}

start_shell() {
  shell_log="$work/shell-$1.log"
  "$kvshell" --settings "$work/settings.json" --log-stderr >"$shell_log" 2>&1 &
  shell_pid=$!
}
stop_shell() {
  kill -TERM "$shell_pid"
  local status=0
  wait "$shell_pid" || status=$?
  shell_pid=""
  [ "$status" -eq 0 ] || fail "kvshell exited with status $status after SIGTERM"
}

"$server" >"$work/notify.log" 2>&1 &
pids+=($!)
wait_for "$work/notify.log" "owner org.freedesktop.Notifications"
serve_site "$kvctl" "$site" "$assets"
pids+=("$cdn_pid")

# 1. Starts in a row.
begin=$(date +%s)
for i in $(seq 1 "$starts"); do
  start_shell "start-$i"
  ready_or_fail "$shell_log" "SDK: kv-e2e ready"
  stop_shell
done
echo "$starts starts on Wayland reached READY in $(($(date +%s) - begin)) s"

# 2. One run: the window opens at the kept size.
state_file=$(find "$XDG_STATE_HOME/kvshell" -name '*.window.json' | head -1)
[ -n "$state_file" ] || fail "no window state after the starts"
echo '{"width": 1000, "height": 700, "maximized": false}' >"$state_file"
start_shell run
ready_or_fail "$shell_log" "SDK: kv-e2e info platform=linux"
ready_or_fail "$shell_log" 'SDK: kv-e2e read '
grep -F 'SDK: kv-e2e read ' "$shell_log" | grep -qF '"v"' || fail "the saved value was not read back"
ready_or_fail "$shell_log" 'SDK: kv-e2e shown {"success":true}'
wait_for "$work/notify.log" "summary=[Order ready]"
id=$(grep -F "summary=[Order ready]" "$work/notify.log" | tail -1 | sed -n 's/^notify id=\([0-9]*\) .*/\1/p')
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.kvshell.TestNotifications.Invoke "$id" default >/dev/null
ready_or_fail "$shell_log" '"action":"LOCAL_NOTIFICATION_TAPPED","payload":{"id":7,'
echo "bridge calls and a notification tap: ok"

ready_or_fail "$shell_log" "SDK: kv-e2e restored "
check_page_sizes "$shell_log" 1000x700 "${KV_WESTON_SIZE:-1280x800}"

# 3. A second start hands over to the running one.
second_log="$work/shell-second.log"
"$kvshell" --settings "$work/settings.json" --log-stderr >"$second_log" 2>&1 ||
  fail "the second start exited with status $?"
ready_or_fail "$shell_log" "Another start presented the running window"
echo "single instance: ok"

# 4. The state is written at the end.
rm -f "$state_file"
stop_shell
[ -s "$state_file" ] || fail "no window state written at the end"
grep -q '"width":1000' "$state_file" && grep -q '"height":700' "$state_file" ||
  fail "window state after the run: $(cat "$state_file")"
echo "window state kept: ok"
