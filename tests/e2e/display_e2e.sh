#!/usr/bin/env bash
# The page's size on an X11 desktop with a window manager, at scale SCALE (1, or 2 as GDK_SCALE):
# in the window the page fills the window (the window's size on the server over the scale), in
# full screen it fills the screen exactly, back in the window it has the window's size again, and
# its devicePixelRatio is the scale.
set -euo pipefail
kvshell="$1"
kvctl="$2"
site="$3"
assets="$4"
scale=${5:-1}

source "$(dirname "$0")/lib.sh"
if [ -z "${KV_E2E_INNER:-}" ]; then
  export KV_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 $((1600 * scale))x$((1000 * scale))x24 -noreset" dbus-run-session -- "$0" "$@"
fi

with_work
export XDG_STATE_HOME="$work/state" GDK_SCALE="$scale"
wm_pid=""
trap 'kill "$wm_pid" 2>/dev/null || true; stop_work' EXIT

fail() { fail_with_logs "$*"; }

# "fixed" is one of the server's built-in fonts.
evilwm -fn fixed >"$work/wm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

serve_site "$kvctl" "$site" "$assets"
shell_log="$work/shell.log"
"$kvshell" --settings "$work/settings.json" --log-stderr >"$shell_log" 2>&1 &
shell_pid=$!

# The window's size on the server once it is out of full screen again.
wait_for "$shell_log" "SDK: kv-e2e restored "
window_id=$(xdotool search --onlyvisible --pid "$shell_pid" --class kvshell | head -1)
[ -n "$window_id" ] || fail "no kvshell window"
geometry=$(xwininfo -id "$window_id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')

check_page_sizes "$shell_log" "$((${geometry%x*} / scale))x$((${geometry#*x} / scale))" 1600x1000 "$scale"
