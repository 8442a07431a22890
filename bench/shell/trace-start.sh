#!/usr/bin/env bash
# One start of kvshell with the bundle cached (after a warm start), under a virtual display, run
# through a wrapper command that records it, e.g. strace or perf. Prints the work folder, which is
# kept: its kvshell.log is the shell's own log of the traced start, with ms times per stage.
# Usage: bench/shell/trace-start.sh [build dir] -- WRAPPER ARGS...   (the wrapper gets the kvshell
# command line after its own arguments; "$work" in an argument is replaced by the work folder)
# Example: bench/shell/trace-start.sh build -- strace -f -tt -o '$work/strace' -e trace=execve,connect
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-}
[ "$dir" = -- ] && dir="" || shift
[ "${1:-}" = -- ] && shift
if [ -z "${KV_BENCH_INNER:-}" ]; then
  printf '%s\0' "$@" >"${TMPDIR:-/tmp}/kv-trace-wrapper.$$"
  export KV_TRACE_WRAPPER="${TMPDIR:-/tmp}/kv-trace-wrapper.$$"
fi
export KV_BENCH_KEEP=1
. "$root/bench/shell/programs.sh" "$dir"
mapfile -d '' wrapper <"$KV_TRACE_WRAPPER"
rm -f "$KV_TRACE_WRAPPER"
wrapper=("${wrapper[@]//\$work/$work}")
start_cdn "$site"

"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/warm.log" 2>&1 &
pid=$!
wait_for "$work/warm.log" "Bridge ← READY" 60
stop

echo "launch: $(date +%H:%M:%S.%N | cut -c1-12)" >"$work/launch"
"${wrapper[@]}" "$kvshell" --settings "$work/settings.json" --log-stderr >"$work/kvshell.log" 2>&1 &
pid=$!
wait_for "$work/kvshell.log" "Bridge ← READY" 120
sleep 0.5
# The program under the wrapper ends first, so that the wrapper writes its record and ends.
# A wrapper that ran the program in its own place (env, nice) is the program.
if [ "$(cat /proc/"$pid"/comm)" != kvshell ]; then
  wrapper_pid=$pid
  pid=$(cat /proc/"$wrapper_pid"/task/*/children | awk '{print $1}')
  stop
  pid=$wrapper_pid
  wait "$pid" || true
  pid=""
else
  stop
fi
cat "$work/launch"
echo "work folder: $work"
