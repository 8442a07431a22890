#!/usr/bin/env bash
# kvshell as a desktop application, under a virtual display and a private session bus:
#  1. a second start over the same data folder exits 0 and the first window stays; a start over
#     another data folder is a separate application and both windows are up.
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
export GSK_RENDERER=cairo XDG_STATE_HOME="$work/state"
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
grep -qF "Another start presented the running window" "$work/a.log" || fail "the first instance was not activated"
start b
b=$pid
wait_window "$b"
kill -0 "$a" 2>/dev/null || fail "the first instance ended when the second data folder started"
echo "single instance per data folder: ok"
stop "$b"

