#!/usr/bin/env bash
# kvshell against a bare WebKitGTK page (bare_webview), both in the same run under a virtual
# display: bridge round trips from the page (20,000 small calls, 2,000 calls of 100 KB), start to
# the page's first message with the bundle cached, and PSS of the program and its WebKit processes
# once the page is ready. Each figure is printed next to the reference and their ratio.
# Usage: bench/shell/run.sh [build dir with KV_BUILD_GTK=ON] (default: build/)
# A Release build of the programs for it, in its own folder:
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-release --target kvshell kvctl bare_webview
#   bench/shell/run.sh build-release
# KV_BENCH_RUNS: starts per program (default 3); KV_BENCH_KEEP=1 keeps the logs; KV_BENCH_WAYLAND=1
# runs both on a headless weston with the toolkit's default renderer instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/shell/programs.sh" "${1:-}"

runs=${KV_BENCH_RUNS:-3}
start_cdn "$site"

# start NAME LOG READY-TEXT: launches, returns the milliseconds to READY-TEXT in $start_ms; fails
# (and stops the program) when it does not get there within 60 s.
start() {
  local name=$1 log=$2 text=$3 t0 t1
  t0=$(date +%s%N)
  if [ "$name" = kvshell ]; then
    "$kvshell" --settings "$work/settings.json" --log-stderr >"$log" 2>&1 &
  else
    "$bare" "file://$site/sdks/bench/index.html" >"$log" 2>&1 &
  fi
  pid=$!
  if ! seen_in "$log" "$text" 60; then
    echo "  $name did not reach \"$text\" within 60 s ($(wc -c <"$log") bytes of log); run skipped:" >&2
    tail -5 "$log" | sed 's/^/    /' >&2
    # Where it waits: every thread's stack, kept next to the logs.
    if command -v gdb >/dev/null && kill -0 "$pid" 2>/dev/null; then
      gdb -p "$pid" -batch -ex "thread apply all bt 12" >"$log.stacks" 2>&1 || true
      echo "    thread stacks in $log.stacks (KV_BENCH_KEEP=1 keeps them)" >&2
    fi
    stop
    return 1
  fi
  t1=$(date +%s%N)
  start_ms=$(((t1 - t0) / 1000000))
}

ready_kvshell="Bridge ← READY"
ready_bare="first message"
load() { cut -d' ' -f1-3 /proc/loadavg; }

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
echo "build: $build (CMAKE_BUILD_TYPE=${build_type:-none}); load before: $(load); $(nproc) cores"

# The first start downloads and unpacks the bundle; every later one uses the cache.
start kvshell "$work/warm.log" "$ready_kvshell" || { echo "kvshell never started" >&2; exit 1; }
stop

# One entry per run that completed for both programs.
declare -a shell_start shell_pss bare_start bare_pss good loads
for i in $(seq 1 "$runs"); do
  ok=1
  for name in kvshell bare; do
    text=$ready_bare
    [ $name = kvshell ] && text=$ready_kvshell
    log="$work/$name-$i.log"
    start $name "$log" "$text" || { ok=0; break; }
    sleep 1.5
    pss=$(pss_tree "$pid")
    if [ $name = kvshell ]; then s_start=$start_ms s_pss=$pss; else b_start=$start_ms b_pss=$pss; fi
    cp "$work/pss-$pid" "$work/$name-pss.txt"
    # Round trips in every run: the machine's speed drifts, so each run pairs both programs.
    if ! seen_in "$log" "done" 300; then
      echo "  run $i: $name did not finish its round trips; run skipped" >&2
      stop
      ok=0
      break
    fi
    cp "$log" "$work/$name-figures-$i.log"
    stop
  done
  [ $ok = 1 ] || continue
  good+=("$i") loads+=("$(load | cut -d' ' -f1)")
  shell_start+=("$s_start") shell_pss+=("$s_pss") bare_start+=("$b_start") bare_pss+=("$b_pss")
done
[ ${#good[@]} -gt 0 ] || { echo "No run completed" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {print lo "-" hi}'; }
figure() { sed -n "s/.*$2 .*$3=\([0-9.]*\).*/\1/p" "$work/$1-figures-$4.log" | head -1; }
ratio() { awk -v s="$1" -v b="$2" 'BEGIN {printf "%.3f", s / b}'; }
# LABEL KVSHELL-VALUES BARE-VALUES (space-separated, one per run) UNIT TARGET: medians of both,
# and the median and spread of the per-run ratios, which is the figure.
paired_row() {
  local label=$1 unit=$4 target=$5 i
  local -a shell=($2) bare=($3) ratios=()
  for i in "${!shell[@]}"; do ratios+=("$(ratio "${shell[$i]}" "${bare[$i]}")"); done
  awk -v n="$label" -v s="$(median "${shell[@]}")" -v b="$(median "${bare[@]}")" -v u="$unit" \
    -v r="$(median "${ratios[@]}")" -v sp="$(spread "${ratios[@]}")" -v t="$target" \
    'BEGIN {printf "%-24s kvshell %10.4f %-4s bare %10.4f %-4s ratio %5.2f (runs %s)  target <= %s %s\n",
            n, s, u, b, u, r, sp, t, (t == "-" ? "" : r <= t + 0 ? "ok" : "MISSED")}'
  echo "  per run: kvshell ${shell[*]}; bare ${bare[*]}; ratios ${ratios[*]}"
}
series() {
  local who=$1 name=$2 stat=$3 i out=()
  for i in "${good[@]}"; do out+=("$(figure "$who" "$name" "$stat" "$i")"); done
  echo "${out[*]}"
}

echo "${WAYLAND_DISPLAY:+Wayland (headless weston); }GSK_RENDERER=${GSK_RENDERER:-default}; $runs runs asked, ${#good[@]} completed (runs ${good[*]}); each run starts both"
echo "programs; load (1 min) after each run: ${loads[*]}; after all: $(load)"
echo "kvshell: $(grep -o 'resolution=.*' "$work/kvshell-figures-${good[0]}.log" | head -1) ms; bare: $(grep -o 'resolution=.*' "$work/bare-figures-${good[0]}.log" | head -1) ms"
paired_row "small call, median" "$(series kvshell small median)" "$(series bare small median)" ms 1.05
paired_row "small call, p99" "$(series kvshell small p99)" "$(series bare small p99)" ms -
paired_row "100 KB call, median" "$(series kvshell large median)" "$(series bare large median)" ms 1.0
paired_row "100 KB call, p99" "$(series kvshell large p99)" "$(series bare large p99)" ms -
paired_row "start to first message" "${shell_start[*]}" "${bare_start[*]}" ms 1.05
mib() { for k in "$@"; do awk -v k="$k" 'BEGIN {printf "%.1f ", k / 1024}'; done; }
paired_row "PSS at page ready" "$(mib "${shell_pss[@]}")" "$(mib "${bare_pss[@]}")" MiB 1.05
echo "  by process, last run: kvshell"
cat "$work/kvshell-pss.txt"
echo "  bare"
cat "$work/bare-pss.txt"
