#!/usr/bin/env bash
# Where a start of kvshell spends its time: starts it KV_BENCH_RUNS times (default 5) with the
# bundle cached, under a virtual display, and prints for each stage of the start the milliseconds
# from the launch to its log line (median and spread over the runs). The bare page's stages (to its
# first message) are measured in the same runs for reference, twice: the bench page from a file://
# address, and the same page over HTTPS from a local server on a localhost address whose
# certificate the bare page trusts for localhost alone, as kvshell trusts its file server (the
# floor that HTTPS puts on the start). Last, the CPU time each program's processes have used when
# the page's first message is in. KV_BENCH_BLANK_FIRST=<ms> adds a third bare start that loads
# "about:blank" first and asks for the file:// page that many ms later, as kvshell does.
# Usage: bench/shell/start-stages.sh [build dir with KV_BUILD_GTK=ON]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/shell/programs.sh" "${1:-}"
runs=${KV_BENCH_RUNS:-5}
# The bare page over HTTPS asks for a localhost address: its certificate is trusted for that name.
serve_bench_site
https_page="${cdn/127.0.0.1/localhost}/bench.html"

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
  "blank page finished|Page load finished: about:blank"
  "SDK page load started|Page load started: about:blank"
  "page committed|Page load committed: https"
  "READY|Bridge ← READY"
  "page finished|Page load finished: https"
)

# Milliseconds since midnight of a HH:MM:SS.mmm text.
ms_of() { awk -F'[:.]' '{printf "%d", (($1 * 60 + $2) * 60 + $3) * 1000 + substr($4, 1, 3)}' <<<"$1"; }

# bare_run LABEL ADDRESS RUN: one start of the bare page; its stages go to the table as
# "LABEL: <stage>", its processes' CPU time at the first message to $work/cpu.
bare_run() {
  local b0 at name
  b0=$(ms_of "$(date +%H:%M:%S.%N)")
  "$bare" "$2" >"$work/$1-$3.log" 2>&1 &
  pid=$!
  if seen_in "$work/$1-$3.log" "first message" 60; then
    cpu_tree "$pid" | sed "s/^/$1|/" >>"$work/cpu"
  else
    echo "run $3: $1 sent no message within 60 s" >&2
  fi
  stop
  # The bare page's own stages: "HH:MM:SS.mmm stage <name>".
  while read -r at _ name; do
    echo "$1: $name|$(($(ms_of "$at") - b0))" >>"$work/table"
  done < <(grep -E '^[0-9:.]+ stage ' "$work/$1-$3.log" | awk '!seen[substr($0, 14)]++')
}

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
  cpu_tree "$pid" | sed 's/^/kvshell|/' >>"$work/cpu"
  sleep 0.3
  stop
  for entry in "${stages[@]}"; do
    label=${entry%%|*} text=${entry#*|}
    line=$(grep -m1 -F -- "$text" "$log" || true)
    [ -n "$line" ] || continue
    echo "$label|$(($(ms_of "${line%% *}") - t0))" >>"$work/table"
  done
  bare_run "bare" "file://$site/sdks/bench/index.html" "$i"
  BARE_TRUST_LOCALHOST="$work/cdn/demo-cdn-ca.pem" bare_run "bare https" "$https_page" "$i"
  if [ -n "${KV_BENCH_BLANK_FIRST:-}" ]; then
    BARE_BLANK_FIRST=$KV_BENCH_BLANK_FIRST bare_run "bare blank" "file://$site/sdks/bench/index.html" "$i"
  fi
done

printf '%-26s %8s  %s\n' stage "median" "runs (ms from launch)"
bare_stages=()
for b in bare "bare https" "bare blank"; do
  for st in activated "web view created" "load started" "load committed" "first message" "load finished"; do
    bare_stages+=("$b: $st|")
  done
done
for entry in "${stages[@]}" "${bare_stages[@]}"; do
  label=${entry%%|*}
  values=$(awk -F'|' -v l="$label" '$1 == l {print $2}' "$work/table" | tr '\n' ' ')
  [ -n "$values" ] || continue
  median=$(printf '%s\n' $values | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-26s %8s  %s\n' "$label" "$median" "$values"
done

echo
echo "CPU time used by the first message / READY, ms (median over the runs; 10 ms steps)"
python3 - "$work/cpu" <<'PY'
import statistics, sys
d = {}
for line in open(sys.argv[1]):
    who, rest = line.rstrip("\n").split("|", 1)
    proc, ms = rest.rsplit(" ", 1)
    d.setdefault(who, {}).setdefault(proc, []).append(float(ms))
for who, procs in d.items():
    parts = [f"{p} {statistics.median(v):.0f}" for p, v in sorted(procs.items())]
    total = sum(statistics.median(v) for v in procs.values())
    print(f"{who:12} total {total:5.0f}:  " + ", ".join(parts))
PY
