#!/usr/bin/env bash
# kvshell against a bare WebKitGTK page (bare_webview), both in the same run under a virtual
# display: bridge round trips from the page (20,000 small calls, 2,000 calls of 100 KB), start to
# the page's first message with the bundle cached, and PSS of the program and its WebKit processes
# once the page is ready. Each figure is printed next to the reference and their ratio.
# Usage: bench/shell/run.sh [build dir with KV_BUILD_GTK=ON] (default: build/)
# KV_BENCH_RUNS: starts per program (default 3); KV_BENCH_KEEP=1 keeps the logs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
kvshell="$build/src/app/kvshell"
kvctl="$build/src/tool/kvctl"
bare="$build/bench/shell/bare_webview"
site="$root/bench/shell/site"
for f in "$kvshell" "$kvctl" "$bare"; do [ -x "$f" ] || { echo "Missing $f (build with KV_BUILD_GTK=ON)" >&2; exit 1; }; done

if [ -z "${KV_BENCH_INNER:-}" ]; then
  export KV_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$build"
fi

runs=${KV_BENCH_RUNS:-3}
export GSK_RENDERER=${GSK_RENDERER:-cairo}
work=$(mktemp -d)
. "$root/bench/shell/common.sh"

start_cdn "$site"

# start NAME LOG READY-TEXT: launches, returns the milliseconds to READY-TEXT in $start_ms.
start() {
  local name=$1 log=$2 text=$3 t0 t1
  t0=$(date +%s%N)
  if [ "$name" = kvshell ]; then
    "$kvshell" --settings "$work/settings.json" --log-stderr >"$log" 2>&1 &
  else
    "$bare" "file://$site/sdks/bench/index.html" >"$log" 2>&1 &
  fi
  pid=$!
  wait_for "$log" "$text" 60
  t1=$(date +%s%N)
  start_ms=$(((t1 - t0) / 1000000))
}

ready_kvshell="Bridge ← READY"
ready_bare="first message"

# The first start downloads and unpacks the bundle; every later one uses the cache.
start kvshell "$work/warm.log" "$ready_kvshell"
stop

declare -a shell_start shell_pss bare_start bare_pss
for i in $(seq 1 "$runs"); do
  for name in kvshell bare; do
    text=$ready_bare
    [ $name = kvshell ] && text=$ready_kvshell
    log="$work/$name-$i.log"
    start $name "$log" "$text"
    sleep 1.5
    pss=$(pss_tree "$pid")
    if [ $name = kvshell ]; then shell_start+=("$start_ms") shell_pss+=("$pss"); else bare_start+=("$start_ms") bare_pss+=("$pss"); fi
    cp "$work/pss-$pid" "$work/$name-pss.txt"
    # Round trips in every run: the machine's speed drifts, so each run pairs both programs.
    wait_for "$log" "done" 300
    cp "$log" "$work/$name-figures-$i.log"
    stop
  done
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
figure() { sed -n "s/.*$2 .*$3=\([0-9.]*\).*/\1/p" "$work/$1-figures-$4.log" | head -1; }
ratio() { awk -v s="$1" -v b="$2" 'BEGIN {printf "%.3f", s / b}'; }
row() { awk -v n="$1" -v s="$2" -v b="$3" -v u="$4" -v t="$5" \
  'BEGIN {printf "%-28s kvshell %10.4f %-4s bare %10.4f %-4s ratio %5.2f  (target <= %s)\n", n, s, u, b, u, s / b, t}'; }
# A round-trip figure: medians over the runs, and the median of the per-run ratios.
series_row() {
  local label=$1 series=$2 stat=$3 target=$4 i
  local -a shell=() bare=() ratios=()
  for i in $(seq 1 "$runs"); do
    shell+=("$(figure kvshell "$series" "$stat" "$i")")
    bare+=("$(figure bare "$series" "$stat" "$i")")
    ratios+=("$(ratio "${shell[-1]}" "${bare[-1]}")")
  done
  row "$label" "$(median "${shell[@]}")" "$(median "${bare[@]}")" ms "$target"
  echo "  per run: kvshell ${shell[*]}; bare ${bare[*]}; ratios ${ratios[*]} (median $(median "${ratios[@]}"))"
}

echo "GSK_RENDERER=$GSK_RENDERER; every figure: median of $runs runs, each run starting both programs"
echo "kvshell: $(grep -o 'resolution=.*' "$work/kvshell-figures-1.log" | head -1) ms; bare: $(grep -o 'resolution=.*' "$work/bare-figures-1.log" | head -1) ms"
series_row "small call, median" small median 1.2
series_row "small call, p99" small p99 -
series_row "100 KB call, median" large median 1.5
series_row "100 KB call, p99" large p99 -
row "start to first message" "$(median "${shell_start[@]}")" "$(median "${bare_start[@]}")" ms 1.2
echo "  starts kvshell: ${shell_start[*]} ms; bare: ${bare_start[*]} ms"
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
row "PSS at page ready" "$(mib "$(median "${shell_pss[@]}")")" "$(mib "$(median "${bare_pss[@]}")")" MiB 1.15
echo "  PSS kvshell: ${shell_pss[*]} KiB; bare: ${bare_pss[*]} KiB"
echo "  by process, last run: kvshell"
cat "$work/kvshell-pss.txt"
echo "  bare"
cat "$work/bare-pss.txt"
