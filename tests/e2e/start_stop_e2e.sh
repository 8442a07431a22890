#!/usr/bin/env bash
# kvshell started and stopped 50 times in a row over one data folder, under a virtual display and
# a private session bus: every start shows its root screen (its boot line is in the log) within
# 30 s and every stop ends the process within 15 s. A start that hangs gets its thread stacks
# printed (with gdb, when installed) before the test fails. Last, one start on a session whose
# accessibility bus never answers: the toolkit would wait 25 s for it, twice.
set -euo pipefail
kvshell="$1"
stalled_a11y_bus="$2"
starts=${3:-50}
source "$(dirname "$0")/lib.sh"
under_display KV_START_STOP_INNER "$0" "$@"

work=$(mktemp -d)
pid="" bus_pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill -KILL "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export GSK_RENDERER=cairo XDG_STATE_HOME="$work/state"
fail() {
  echo "FAIL: $*" >&2
  tail -n 20 "$log" >&2 2>/dev/null || true
  if [ -n "$pid" ] && command -v gdb >/dev/null; then
    gdb -p "$pid" -batch -ex "thread apply all bt 15" 2>/dev/null | grep -E '^(Thread|#)' >&2 || true
  fi
  exit 1
}
mkdir -p "$work/tmp"
# No configuration server answers: the root screen comes up all the same.
cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["https://127.0.0.1:9"]}
JSON

# Polls every 50 ms for at most SECONDS; true once CONDITION holds.
within() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 20))); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
booted() { grep -qF -- "--- AppShell: _boot() ---" "$log"; }
ended() { [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null || echo Z)" = Z ]; }

begin=$(date +%s)
for i in $(seq 1 "$starts"); do
  log="$work/start-$i.log"
  "$kvshell" --settings "$work/settings.json" --log-stderr >"$log" 2>&1 &
  pid=$!
  within 30 booted || fail "start $i wrote no boot line within 30 s ($(wc -c <"$log") bytes of log)"
  kill -TERM "$pid"
  within 15 ended || fail "start $i did not end within 15 s of SIGTERM"
  status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "start $i exited with status $status after SIGTERM"
done
echo "$starts starts and stops in $(($(date +%s) - begin)) s, none hung"

"$stalled_a11y_bus" >"$work/a11y.log" 2>&1 &
bus_pid=$!
within 10 grep -q ready "$work/a11y.log" || fail "the stalled accessibility bus did not start"
log="$work/stalled-a11y.log"
begin=$(date +%s)
"$kvshell" --settings "$work/settings.json" --log-stderr >"$log" 2>&1 &
pid=$!
within 15 booted || fail "with a stalled accessibility bus no boot line came within 15 s"
grep -qF "The accessibility bus did not answer within 5 s; accessibility is off for this run" "$log" ||
  fail "the stalled accessibility bus was not reported"
kill -TERM "$pid"
within 15 ended || fail "the start on a stalled accessibility bus did not end within 15 s of SIGTERM"
wait "$pid" || fail "the start on a stalled accessibility bus did not exit cleanly"
pid=""
echo "with a stalled accessibility bus: booted and stopped in $(($(date +%s) - begin)) s"
