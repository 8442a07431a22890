#!/usr/bin/env bash
# Where a start of kvshell spends its time: starts it KV_BENCH_RUNS times (default 5) with the
# bundle cached, under a virtual display, and prints for each stage of the start the milliseconds
# from the launch to its log line (median and spread over the runs). The bare page's stages (to its
# first message) are measured in the same runs for reference.
# Usage: bench/shell/start-stages.sh [build dir with KV_BUILD_GTK=ON]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/shell/programs.sh" "${1:-}"
runs=${KV_BENCH_RUNS:-5}
start_cdn "$site"

# Stage label and the text of its log line, in the order of a start.
stages=(
  "display open|Display opened"
  "application registered|Application registered"
  "crypto ready|Initialized (AES-256-CBC"
  "window presented|Window presented"
  "boot started|_boot()"
  "storage ready|Initialized at /"
  "file server started|Started on"
  "web view creation started|Web view creation started"
  "web view created|Web view created"
  "environment ready|Boot: web view environment ready"
  "config response|GlobalStateService: GET"
  "config ready|Boot: configuration ready"
  "first SDK ready|Boot: first SDK ready"
  "file server awaited|Boot: file server ready"
  "access cookie set|Access cookie set"
  "page load asked|Page load asked: https"
  "first load event|Page load started: "
  "page committed|Page load committed: https"
  "READY|Bridge ← READY"
  "page finished|Page load finished: https"
)

# Milliseconds since midnight of a HH:MM:SS.mmm text.
ms_of() { awk -F'[:.]' '{printf "%d", (($1 * 60 + $2) * 60 + $3) * 1000 + substr($4, 1, 3)}' <<<"$1"; }

echo "build: $build (CMAKE_BUILD_TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")); load: $(cut -d' ' -f1-3 /proc/loadavg)"
# The first start fills the bundle cache.
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/warm.log" 2>&1 &
pid=$!
wait_for "$work/warm.log" "Bridge ← READY" 60
stop

: >"$work/table"
for i in $(seq 1 "$runs"); do
  log="$work/kvshell-$i.log"
  t0=$(ms_of "$(date +%H:%M:%S.%N)")
  "$kvshell" --settings "$work/settings.json" --log-stderr >"$log" 2>&1 &
  pid=$!
  if ! seen_in "$log" "Bridge ← READY" 60; then
    echo "run $i: no READY within 60 s" >&2
    stop
    continue
  fi
  sleep 0.3
  stop
  for entry in "${stages[@]}"; do
    label=${entry%%|*} text=${entry#*|}
    line=$(grep -m1 -F -- "$text" "$log" || true)
    [ -n "$line" ] || continue
    echo "$label|$(($(ms_of "${line%% *}") - t0))" >>"$work/table"
  done
  b0=$(ms_of "$(date +%H:%M:%S.%N)")
  "$bare" "file://$site/sdks/bench/index.html" >"$work/bare-$i.log" 2>&1 &
  pid=$!
  seen_in "$work/bare-$i.log" "first message" 60 || echo "run $i: the bare page sent no message within 60 s" >&2
  stop
  # The bare page's own stages: "HH:MM:SS.mmm stage <name>".
  while read -r at _ name; do
    echo "bare: $name|$(($(ms_of "$at") - b0))" >>"$work/table"
  done < <(grep -E '^[0-9:.]+ stage ' "$work/bare-$i.log" | awk '!seen[substr($0, 14)]++')
done

printf '%-26s %8s  %s\n' stage "median" "runs (ms from launch)"
for entry in "${stages[@]}" "bare: activated|" "bare: web view created|" "bare: load started|" \
  "bare: load committed|" "bare: first message|" "bare: load finished|"; do
  label=${entry%%|*}
  values=$(awk -F'|' -v l="$label" '$1 == l {print $2}' "$work/table" | tr '\n' ' ')
  [ -n "$values" ] || continue
  median=$(printf '%s\n' $values | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-26s %8s  %s\n' "$label" "$median" "$values"
done
