#!/usr/bin/env bash
# The renderer that falls back, under a virtual display with no renderer chosen by the test:
#  1. a start that aborts before its first frame (the test-only switch) leaves its record behind;
#  2. the next start runs with the safe rendering settings, says so and why, and shows its page;
#  3. the start after it tries the default again, shows its page, and the record is gone;
#  4. after another early end, a variable the user set keeps the user's value.
set -euo pipefail
kvshell="$1"
kvctl="$2"
site="$3"
assets="$4"

source "$(dirname "$0")/lib.sh"
under_display KV_E2E_INNER "$0" "$@"

with_work
unset GSK_RENDERER WEBKIT_DISABLE_DMABUF_RENDERER
export XDG_STATE_HOME="$work/state"

fail() { fail_with_logs "$*"; }

serve_site "$kvctl" "$site" "$assets"

record() { find "$XDG_STATE_HOME/kvshell" -name '*.rendering.json' 2>/dev/null | head -1; }
no_record() { [ -z "$(record)" ]; }
# What the shell set for itself shows in the environment of the engine's processes it started.
environ_of() {
  local child
  for child in $(pgrep -P "$shell_pid"); do tr '\0' '\n' <"/proc/$child/environ" 2>/dev/null || true; done | sort -u
}
# within SECONDS COMMAND...: polls until COMMAND holds.
within() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

aborted_start() {
  local status=0
  KVSHELL_TEST_ABORT_BEFORE_FIRST_FRAME=1 "$kvshell" --settings "$work/settings.json" --log-stderr \
    >"$work/shell-$1.log" 2>&1 || status=$?
  [ "$status" -eq 134 ] || fail "the aborted start $1 ended with status $status"
  [ -n "$(record)" ] || fail "the aborted start $1 left no record"
  grep -q '"pending":true' "$(record)" || fail "record after the aborted start $1: $(cat "$(record)")"
  [ "$(stat -c %a "$(record)")" = 600 ] || fail "the record's mode is $(stat -c %a "$(record)")"
}

start() {
  shell_log="$work/shell-$1.log"
  "$kvshell" --settings "$work/settings.json" --log-stderr >"$shell_log" 2>&1 &
  shell_pid=$!
}
stop() {
  kill -TERM "$shell_pid"
  wait "$shell_pid" || fail "kvshell did not end cleanly"
  shell_pid=""
}

safe_line="Safe rendering for this start (GSK_RENDERER=cairo, WEBKIT_DISABLE_DMABUF_RENDERER=1): the last start ended before its first page was shown"

# 1. and 2.
aborted_start 1
start safe
wait_for "$shell_log" "$safe_line"
wait_for "$shell_log" "SDK: kv-e2e ready"
environ_of | grep -qx GSK_RENDERER=cairo || fail "GSK_RENDERER is not cairo in the safe start"
environ_of | grep -qx WEBKIT_DISABLE_DMABUF_RENDERER=1 || fail "the DMABUF renderer is not off in the safe start"
within 30 grep -q '"pending":false' "$(record)" || fail "the safe start's page was not recorded: $(cat "$(record)")"
stop
echo "safe start after an abort: ok"

# 3.
start default
wait_for "$shell_log" \
  "Default rendering for this start: trying the default rendering again after 1 start(s) with safe rendering showed their page"
wait_for "$shell_log" "SDK: kv-e2e ready"
[ -n "$(environ_of)" ] || fail "no process of the engine under the shell"
environ_of | grep -q '^GSK_RENDERER=' && fail "the default start has $(environ_of | grep '^GSK_RENDERER=')"
within 30 no_record || fail "the record stayed after the default showed a page: $(cat "$(record)")"
stop
grep -qF "Safe rendering" "$shell_log" && fail "the default start mentioned safe rendering"
echo "back to the default: ok"

# 4.
aborted_start 2
export WEBKIT_DISABLE_DMABUF_RENDERER=0
start user
wait_for "$shell_log" "$safe_line; kept as the user set: WEBKIT_DISABLE_DMABUF_RENDERER"
wait_for "$shell_log" "SDK: kv-e2e ready"
environ_of | grep -qx WEBKIT_DISABLE_DMABUF_RENDERER=0 || fail "the user's WEBKIT_DISABLE_DMABUF_RENDERER was changed"
environ_of | grep -qx GSK_RENDERER=cairo || fail "GSK_RENDERER is not cairo in the safe start"
stop
echo "the user's variable kept: ok"
