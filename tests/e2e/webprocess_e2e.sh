#!/usr/bin/env bash
# Web processes that die, and what a screen reader reads of the native screens, end to end under a
# virtual display with an accessibility bus, against the test site in site-restart:
#  1. while the first page loads, the loading overlay reads as a named progress bar in a window
#     titled with the application's name;
#  2. the SDK page's web process is killed: the page starts again and answers bridge calls; killed
#     again at once: the error screen, read through the accessibility bus; its "Try Again" (pressed
#     through the bus) brings the page back;
#  3. that page opens a payment page on a click, read through the bus; its web process is killed: the error
#     view; "Try again" loads it again; "Cancel payment" and "Leave" close it and OPEN_WEBVIEW
#     answers with a null outcome.
# $KV_E2E_SHOTS, when set, is a folder that receives a screenshot of each screen.
set -euo pipefail
kvshell="$1"
kvctl="$2"
site="$3"
assets="$4"
a11y="/usr/bin/python3 $(dirname "$0")/a11y_tree.py"

source "$(dirname "$0")/lib.sh"
under_display KV_E2E_INNER "$0" "$@"

with_work

fail() {
  echo "FAIL: $*" >&2
  echo "--- shell log ---" >&2
  cat "$work/shell.log" >&2 2>/dev/null || true
  exit 1
}

# The engine's web processes below kvshell (the sandbox may stand between).
web_processes() {
  local pid ppid comm p
  ps -eo pid=,comm= | while read -r pid comm; do
    [[ "$comm" == WebKitWebProc* ]] || continue
    p=$pid
    while [ "$p" -gt 1 ]; do
      if [ "$p" = "$shell_pid" ]; then
        echo "$pid"
        break
      fi
      ppid=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f2) || break
      [ -n "$ppid" ] || break
      p=$ppid
    done
  done | sort
}

shot() {
  [ -n "${KV_E2E_SHOTS:-}" ] || return 0
  mkdir -p "$KV_E2E_SHOTS"
  import -window root "$KV_E2E_SHOTS/$1.png"
}

start_site_and_shell "$site"

# 1. The loading overlay (the first load holds READY back).
wait_count "$work/shell.log" "SDK: kv-restart loaded 1" 1
$a11y "$shell_pid" check "frame:KV Shell" "progress bar:Loading" || fail "the loading overlay reads wrong"
shot overlay
wait_count "$work/shell.log" "SDK: kv-restart answered 1 version" 1
echo "loading overlay through the accessibility bus: ok"

# 2. Killed once: the page is back. Killed again at once: the error screen.
sdk=$(web_processes)
[ -n "$sdk" ] || fail "no web process below kvshell"
# shellcheck disable=SC2086
kill -KILL $sdk
wait_count "$work/shell.log" "The SDK page's web process crashed" 1
wait_count "$work/shell.log" "SDK: kv-restart answered 2 version" 1
echo "a killed web process restarts the page: ok"
sdk=$(web_processes)
# shellcheck disable=SC2086
kill -KILL $sdk
wait_count "$work/shell.log" "ended again within 30s of its restart; not restarting it" 1
$a11y "$shell_pid" check "frame:KV Shell" "label:Something went wrong" "push button:Try Again" \
  "push button:Share logs" || fail "the error screen reads wrong"
shot error-screen
$a11y "$shell_pid" press "push button:Try Again" || fail "\"Try Again\" could not be pressed"
wait_count "$work/shell.log" "SDK: kv-restart answered 3 version" 1
echo "killed twice: the error screen, and \"Try Again\" brings the page back: ok"

# 3. The payment page, its web process killed.
wait_count "$work/shell.log" "SDK: kv-restart waiting for a click" 1
$a11y "$shell_pid" absent "progress bar:Loading" || fail "the loading overlay stayed"
sdk=$(web_processes)
window=$(xdotool search --sync --name '^KV Shell$' | head -1)
xdotool mousemove --window "$window" 300 300 click 1
$a11y "$shell_pid" check "frame:Test Payment" "push button:Back" "push button:Cancel payment" "label:Test Payment" ||
  fail "the payment page reads wrong"
$a11y "$shell_pid" absent "label:Loading secure payment…" || fail "the payment page did not load"
shot payment-page
pay=$(comm -13 <(echo "$sdk") <(web_processes))
[ -n "$pay" ] || fail "no web process of the payment page"
# shellcheck disable=SC2086
kill -KILL $pay
wait_count "$work/shell.log" "The payment page's web process crashed" 1
$a11y "$shell_pid" check "frame:Test Payment" "label:Couldn’t load the payment page" "push button:Try again" ||
  fail "the payment page's error view reads wrong"
shot payment-error
$a11y "$shell_pid" press "push button:Try again"
$a11y "$shell_pid" absent "push button:Try again" || fail "\"Try again\" left the error view up"
$a11y "$shell_pid" absent "label:Loading secure payment…" || fail "the payment page did not load again"
$a11y "$shell_pid" press "push button:Cancel payment"
$a11y "$shell_pid" check "push button:Stay" "push button:Leave" || fail "the leave dialog reads wrong"
shot leave-dialog
$a11y "$shell_pid" press "push button:Leave"
wait_count "$work/shell.log" 'SDK: kv-restart payment {"success":true,"outcome":null}' 1
$a11y "$shell_pid" check "frame:KV Shell" || fail "the window did not take the application's name back"
echo "payment page: error view after its web process died, retry, leave: ok"
