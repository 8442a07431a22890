#!/usr/bin/env bash
# Where a bridge call spends its time, by thread: kvshell and the bare WebKitGTK page run the bench
# page once each under a virtual display; perf samples every thread of the program and of its
# WebKit processes during the small series (20,000 calls) and again during the 100 KB series
# (4,000 calls). Prints, per series and program, the CPU time per call of each thread and the
# heaviest functions of each, next to the page's own time per call.
# Usage: bench/shell/stages.sh [build dir with KV_BUILD_GTK=ON]; needs perf.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 1; }
. "$root/bench/shell/programs.sh" "${1:-}"
start_cdn "$site"

# The program and every process below it.
tree() {
  local queue=("$1") p out=()
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    out+=("$p")
    for k in $(cat /proc/"$p"/task/*/children 2>/dev/null || true); do queue+=("$k"); done
  done
  local IFS=,
  echo "${out[*]}"
}

# record NAME LOG FROM UNTIL: samples from the line FROM to the line UNTIL of LOG.
record() {
  local name=$1 log=$2 from=$3 until=$4 perf_pid
  wait_for "$log" "$from" 120
  local pids
  pids=$(tree "$pid")
  for p in ${pids//,/ }; do echo "$p $(cat /proc/"$p"/comm 2>/dev/null)"; done >"$work/$name.pids"
  perf record -q -e cpu-clock -F 2000 -g -p "$pids" -o "$work/$name.data" 2>/dev/null &
  perf_pid=$!
  wait_for "$log" "$until" 300
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
}

# report NAME CALLS: CPU microseconds per call of each thread with at least 1 % of the samples,
# as "process/thread", and the heaviest functions.
report() {
  local name=$1 calls=$2
  set +o pipefail
  perf script -i "$work/$name.data" -F pid,tid,comm,period 2>/dev/null |
    awk -v calls="$calls" -v pids="$work/$name.pids" '
      BEGIN {while ((getline line < pids) > 0) {split(line, f, " "); proc[f[1]] = f[2]}}
      {split($2, id, "/"); t = proc[id[1]] "/" $1 " " id[2]; ns[t] += $3; all += $3}
      END {for (t in ns) if (ns[t] > all / 100) printf "%.1f\t%s\n", ns[t] / 1000 / calls, t
           printf "%.1f\t%s\n", all / 1000 / calls, "all sampled threads"}' |
    sort -nr | awk -F'\t' '{printf "    %-44s %8.1f us/call\n", $2, $1}'
  echo "    heaviest functions (share of all samples, self time):"
  perf report -i "$work/$name.data" --no-children -g none --sort comm,sym --stdio 2>/dev/null |
    grep -E '^ +[0-9]' | head -12 | sed 's/^ */      /'
  set -o pipefail
}

# kvshell writes the page's figures to its log; the bare page to its standard output.
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/kvshell.log" 2>&1 &
pid=$!
record kvshell-small "$work/kvshell.log" "kv-bench resolution=" "kv-bench small "
record kvshell-large "$work/kvshell.log" "kv-bench small " "kv-bench large "
kill -TERM "$pid"
wait "$pid" || true
"$bare" "file://$site/sdks/bench/index.html" >"$work/bare.log" 2>&1 &
pid=$!
record bare-small "$work/bare.log" "bench: resolution=" "bench: small "
record bare-large "$work/bare.log" "bench: small " "bench: large "
kill -TERM "$pid"
wait "$pid" || true
pid=""

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); build type: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
for series in small large; do
  calls=20000
  [ $series = large ] && calls=4000
  for who in kvshell bare; do
    echo "== $series call, $who: $(grep -o "$series median=[0-9.]*" "$work/$who.log" | head -1) ms per call (page's own timing)"
    report "$who-$series" "$calls"
  done
done
