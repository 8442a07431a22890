#!/usr/bin/env bash
# kvshell as a desktop application, under a virtual display and a private session bus:
#  1. a second start over the same data folder exits 0 and the first window stays; a start over
#     another data folder is a separate application and both windows are up;
#  2. a resize is recorded once it settles and the next start opens at that size; a maximised
#     record gives a maximised window.
set -euo pipefail
kvshell="$1"
source "$(dirname "$0")/lib.sh"
under_display KV_DESKTOP_INNER "$0" "$@"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export GSK_RENDERER=cairo XDG_STATE_HOME="$work/state" GTK_A11Y=none NO_AT_BRIDGE=1
fail() {
  echo "FAIL: $*" >&2
  tail -n 20 "$work"/*.log >&2 2>/dev/null || true
  exit 1
}
# Visible kvshell windows of one process.
windows_of() { xdotool search --all --onlyvisible --pid "$1" --class kvshell 2>/dev/null || true; }
wait_window() {
  for _ in $(seq 1 300); do
    [ -n "$(windows_of "$1")" ] && return 0
    kill -0 "$1" 2>/dev/null || fail "kvshell $1 ended"
    sleep 0.1
  done
  fail "kvshell $1 mapped no window"
}
# start NAME: kvshell over data folder NAME; no CDN answers, the window comes up all the same.
start() {
  mkdir -p "$work/tmp"
  cat >"$work/$1.json" <<JSON
{"dataDir": "$work/$1", "tempDir": "$work/tmp", "configEndpoints": ["https://127.0.0.1:9"]}
JSON
  "$kvshell" --settings "$work/$1.json" --log-stderr >>"$work/$1.log" 2>&1 &
  pids+=($!)
  pid=$!
}
stop() {
  kill -TERM "$1"
  wait "$1" || fail "kvshell $1 did not end cleanly"
}
geometry() { xwininfo -id "$(windows_of "$1" | head -1)" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }

# 1. One instance per data folder.
start a
a=$pid
wait_window "$a"
status=0
timeout 60 "$kvshell" --settings "$work/a.json" >"$work/a-again.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second start exited with $status"
kill -0 "$a" 2>/dev/null || fail "the first instance ended"
[ -n "$(windows_of "$a")" ] || fail "the first window is gone"
# The second start only sends the activation; the first instance logs it when it arrives.
wait_for "$work/a.log" "Another start presented the running window"
start b
b=$pid
wait_window "$b"
kill -0 "$a" 2>/dev/null || fail "the first instance ended when the second data folder started"
echo "single instance per data folder: ok"
stop "$b"


# 2. The size at the end is the size at the next start. Each data folder has its own record; a's is
# the one that takes the new size.
xdotool windowsize --sync "$(windows_of "$a" | head -1)" 900 600
record=
for _ in $(seq 1 300); do
  record=$(grep -l '"height":600' "$work"/state/kvshell/*.window.json 2>/dev/null | head -1 || true)
  [ -n "$record" ] && break
  sleep 0.1
done
[ -n "$record" ] || fail "the new size was not recorded: $(cat "$work"/state/kvshell/*.window.json 2>/dev/null)"
grep -q '"width":900' "$record" || fail "recorded: $(cat "$record")"
stop "$a"
grep -q '"width":900' "$record" || fail "the record changed at the end: $(cat "$record")"
start a
a=$pid
wait_window "$a"
for _ in $(seq 1 100); do [ "$(geometry "$a")" = 900x600 ] && break; sleep 0.1; done
[ "$(geometry "$a")" = 900x600 ] || fail "restored as $(geometry "$a"), not 900x600"
echo "window size kept between runs: ok"

# A maximised record asks for a maximised window (the window manager's hint is set before mapping).
stop "$a"
printf '{"width": 900, "height": 600, "maximized": true}' >"$record"
start a
a=$pid
wait_window "$a"
xprop -id "$(windows_of "$a" | head -1)" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ ||
  fail "not asked to be maximised: $(xprop -id "$(windows_of "$a" | head -1)" _NET_WM_STATE)"
echo "maximised state restored: ok"
