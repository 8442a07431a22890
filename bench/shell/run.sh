#!/usr/bin/env bash
# kvshell against two references, all in the same run under a virtual display:
#   bare: a bare WebKitGTK page (bare_webview) from a file:// address whose handler reads only the
#     message's action;
#   json: the same page over HTTPS from a localhost server it trusts as kvshell trusts its file
#     server, whose handler takes every message as JSON text before it answers, as a bridge that
#     hands the whole message on must. The targets hold against this one.
# Figures: bridge round trips from the page (20,000 small calls, 4,000 calls of 100 KB) with the
# CPU time, page faults and context switches of each program's processes per call, start to the
# page's first message with the bundle cached, PSS of each program's processes once its page is
# ready, and the first start of a new user (empty data folder, 5 MB bundle from the local CDN)
# against the bare page's start after `curl` and `unzip` of the same bundle. Every figure is the
# median of the per-run ratios; each run starts every program once, in an order that rotates from
# run to run. Then, where weston is installed, start to READY again on a headless weston
# (KV_BENCH_WAYLAND_STARTS=0 skips that lane).
# Usage: bench/shell/run.sh [build dir with KV_BUILD_GTK=ON] (default: build/)
# A Release build of the programs for it, in its own folder:
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-release --target kvshell kvctl bare_webview
#   bench/shell/run.sh build-release
# KV_BENCH_RUNS: runs (default 5); KV_BENCH_FIRST_RUNS: first starts of each kind (default 3);
# KV_BENCH_KEEP=1 keeps the logs; KV_BENCH_WAYLAND=1 runs everything on a headless weston with the
# toolkit's default renderer instead; KV_BENCH_LANE=start measures only the starts.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/shell/programs.sh" "${1:-}"

runs=${KV_BENCH_RUNS:-5}
first_runs=${KV_BENCH_FIRST_RUNS:-3}
lane=${KV_BENCH_LANE:-all}
# The bundle of a new user's first start: the bench page and 5 MB that do not compress.
head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/filler.bin"
serve_bench_site "$work/filler.bin"
https_page="${cdn/127.0.0.1/localhost}/bench.html"
programs=(kvshell bare json)

# launch NAME DATA-SETTINGS PAGE: starts one program in the background ($pid), its output to $log.
launch() {
  case $1 in
    kvshell) "$kvshell" --settings "$2" --log-stderr >"$log" 2>&1 & ;;
    bare) "$bare" "$3" >"$log" 2>&1 & ;;
    json) BARE_MESSAGE_JSON=1 BARE_TRUST_LOCALHOST="$work/cdn/demo-cdn-ca.pem" "$bare" "$3" >"$log" 2>&1 & ;;
  esac
  pid=$!
}
ready_text() { if [ "$1" = kvshell ]; then echo "Bridge ← READY"; else echo "first message"; fi; }
page_of() { if [ "$1" = json ]; then echo "$https_page"; else echo "file://$site/sdks/bench/index.html"; fi; }
# The line that ends each of the page's phases, as each program writes it.
phase_line() { if [ "$1" = kvshell ]; then echo "kv-bench $2"; else echo "bench: $2"; fi; }

# start NAME LOG [SETTINGS] [PAGE]: launches, returns the milliseconds to its first message in
# $start_ms; fails (and stops the program) when it does not get there within 60 s.
start() {
  local name=$1 t0 t1 text
  log=$2
  text=$(ready_text "$name")
  t0=$(date +%s%N)
  launch "$name" "${3:-$work/settings.json}" "${4:-$(page_of "$name")}"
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

load() { cut -d' ' -f1-3 /proc/loadavg; }
# Other programs that used a CPU recently, so a figure can be told from a busy machine's.
others() {
  top -b -n 2 -d 0.5 -w 200 | awk '/^top -/ {n++} n == 2 && $1 ~ /^[0-9]+$/ && $9 + 0 >= 5 && $12 !~ /^(top|kvshell|bare_webview|WebKit|Xvfb|weston)/ {printf "%s %s%%; ", $12, $9}'
}
# rotated I: the programs in the order of run I, so none is always first or last.
rotated() {
  local n=${#programs[@]} k
  for k in $(seq 0 $((n - 1))); do echo "${programs[$(((k + $1) % n))]}"; done
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {print lo "-" hi}'; }
ratio() { awk -v s="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0 ? s / b : 0)}'; }
# row LABEL UNIT TARGET-AGAINST-json: a figure of every program from $work/fig/<label>.<program>
# (one value a line, one line a run): the medians, and the median and spread of the per-run ratios
# of kvshell to each reference; the target is checked against the second.
row() {
  local label=$1 unit=$2 target=$3 f ref
  f=$work/fig/${label// /_}
  local -a shell
  mapfile -t shell <"$f.kvshell"
  printf '%-26s kvshell %9.3f %s\n' "$label" "$(median "${shell[@]}")" "$unit"
  for ref in bare json; do
    [ -s "$f.$ref" ] || continue
    local -a other ratios=()
    mapfile -t other <"$f.$ref"
    local i
    for i in "${!shell[@]}"; do ratios+=("$(ratio "${shell[$i]}" "${other[$i]}")"); done
    local verdict=""
    if [ "$ref" = json ] && [ "$target" != - ]; then
      verdict=$(awk -v r="$(median "${ratios[@]}")" -v t="$target" 'BEGIN {print "target <= " t (r <= t ? " ok" : " MISSED")}')
    fi
    printf '  %-5s %9.3f %-4s ratio %5.2f (runs %s) %s\n' "$ref" "$(median "${other[@]}")" "$unit" \
      "$(median "${ratios[@]}")" "$(spread "${ratios[@]}")" "$verdict"
    echo "        per run: kvshell ${shell[*]}; $ref ${other[*]}; ratios ${ratios[*]}"
  done
}
note() { mkdir -p "$work/fig" && echo "$3" >>"$work/fig/${1// /_}.$2"; }

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
echo "build: $build (CMAKE_BUILD_TYPE=${build_type:-none})"
echo "machine: $(nproc) CPUs allowed of $(getconf _NPROCESSORS_ONLN), $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
  "$(systemd-detect-virt 2>/dev/null || echo "virtualisation unknown"), kernel $(uname -r)"
echo "${WAYLAND_DISPLAY:+Wayland (headless weston); }GSK_RENDERER=${GSK_RENDERER:-default}; load before: $(load); busy before: $(others)"

# One entry per run that completed for every program. The first start downloads and unpacks the
# bundle; every later one uses the cache.
log=$work/warm.log
start kvshell "$log" || { echo "kvshell never started" >&2; exit 1; }
stop
good=() loads=() busy=()
for i in $(seq 1 "$runs"); do
  ok=1
  for name in $(rotated "$i"); do
    start "$name" "$work/$name-$i.log" || { ok=0; break; }
    note "start to first message" "$name.$i" "$start_ms"
    if [ "$lane" != start ]; then
      sleep 1.5
      note "PSS at page ready" "$name.$i" "$(awk -v k="$(pss_tree "$pid")" 'BEGIN {printf "%.1f", k / 1024}')"
      cp "$work/pss-$pid" "$work/$name-pss.txt"
      # CPU, faults and switches of the program's processes between the page's phases.
      for phase in resolution= "small " "large "; do
        seen_in "$log" "$(phase_line "$name" "$phase")" 300 || break
        usage_tree "$pid" >"$work/$name-$i-${phase%[= ]}.usage"
      done
      if ! seen_in "$log" "$(phase_line "$name" done)" 5; then
        echo "  run $i: $name did not finish its round trips; run skipped" >&2
        stop
        ok=0
        break
      fi
    fi
    stop
  done
  [ $ok = 1 ] || continue
  good+=("$i") loads+=("$(load | cut -d' ' -f1)") busy+=("$(others)")
done
[ ${#good[@]} -gt 0 ] || { echo "No run completed" >&2; exit 1; }

# Keeps only the runs that completed for every program, in run order.
collect() {
  local f name i
  for f in "$work"/fig/*.kvshell.*; do
    [ -e "$f" ] || continue
    local label=${f%.kvshell.*}
    for name in "${programs[@]}"; do
      for i in "${good[@]}"; do cat "$label.$name.$i" 2>/dev/null || true; done >"$label.$name"
    done
  done
}
# The page's own figure STAT of SERIES (small or large) in a run's log.
page_figure() { sed -n "s/.*$2 .*$3=\([0-9.]*\).*/\1/p" "$work/$1-$4.log" | head -1; }
# usage per call: FIELD (1 CPU ms, 2 faults, 3 switches) between two phases.
per_call() {
  awk -v f="$5" -v n="$4" 'NR == FNR {a = $f; next} {printf "%.4g", ($f - a) * (f == 1 ? 1000 : 1) / n}' \
    "$work/$1-$2-$3.usage" "$work/$1-$2-${6}.usage"
}
if [ "$lane" != start ]; then
  for i in "${good[@]}"; do
    for name in "${programs[@]}"; do
      for stat in median p99 mean; do
        note "small call $stat" "$name.$i" "$(page_figure "$name" small "$stat" "$i")"
        note "100 KB call $stat" "$name.$i" "$(page_figure "$name" large "$stat" "$i")"
      done
      note "small call CPU" "$name.$i" "$(per_call "$name" "$i" resolution 20000 1 small)"
      note "small call faults" "$name.$i" "$(per_call "$name" "$i" resolution 20000 2 small)"
      note "small call switches" "$name.$i" "$(per_call "$name" "$i" resolution 20000 3 small)"
      note "100 KB call CPU" "$name.$i" "$(per_call "$name" "$i" small 4000 1 large)"
      note "100 KB call faults" "$name.$i" "$(per_call "$name" "$i" small 4000 2 large)"
      note "100 KB call switches" "$name.$i" "$(per_call "$name" "$i" small 4000 3 large)"
    done
  done
fi
collect

echo "$runs runs asked, ${#good[@]} completed (runs ${good[*]}); each run starts every program once, in rotated order"
echo "load (1 min) after each run: ${loads[*]}; after all: $(load)"
for i in "${!busy[@]}"; do [ -z "${busy[$i]}" ] || echo "  run ${good[$i]}, also busy: ${busy[$i]}"; done
echo "references: bare = bare page, file://, reads the action; json = bare page over HTTPS, takes each message as JSON text"
if [ "$lane" != start ]; then
  echo "page timer step: $(grep -o 'resolution=[0-9.]*' "$work/kvshell-${good[0]}.log" | head -1) ms (calls are timed in batches)"
  row "small call median" ms 1.0
  row "small call p99" ms 1.0
  row "small call mean" ms -
  row "100 KB call median" ms 1.0
  row "100 KB call p99" ms 1.0
  row "100 KB call mean" ms -
  echo "What each call costs the machine, all processes of each program (CPU us, faults, context switches):"
  row "small call CPU" us -
  row "small call faults" "" -
  row "small call switches" "" -
  row "100 KB call CPU" us -
  row "100 KB call faults" "" -
  row "100 KB call switches" "" -
fi
row "start to first message" ms 1.05
if [ "$lane" != start ]; then
  row "PSS at page ready" MiB 1.05
  for name in "${programs[@]}"; do
    echo "  by process, last run: $name"
    cat "$work/$name-pss.txt"
  done
fi

# A new user's first start: kvshell with an empty data folder downloads the configuration and the
# bundle and unpacks it before READY; the reference fetches the bundle with curl, unpacks it with
# unzip and starts the bare page on it, one after the other.
first_start() {
  local i=$1 t0 t1 parts
  if [ $((i % 2)) = 0 ]; then parts="seq kvshell"; else parts="kvshell seq"; fi
  for part in $parts; do
    if [ $part = kvshell ]; then
      mkdir -p "$work/new-$i"
      sed "s|\"$work/data\"|\"$work/new-$i\"|" "$work/settings.json" >"$work/new-$i.json"
      start kvshell "$work/first-kvshell-$i.log" "$work/new-$i.json" || return 1
      stop
      echo "$start_ms" >>"$work/first.kvshell"
    else
      t0=$(date +%s%N)
      curl -sSf --cacert "$work/cdn/demo-cdn-ca.pem" -o "$work/seq-$i.zip" "$cdn/bundles/bench.zip"
      t1=$(date +%s%N)
      unzip -q -d "$work/seq-$i" "$work/seq-$i.zip"
      local t2
      t2=$(date +%s%N)
      start bare "$work/first-bare-$i.log" "" "file://$work/seq-$i/index.html" || return 1
      stop
      echo "$(((t1 - t0) / 1000000)) $(((t2 - t1) / 1000000)) $start_ms" >>"$work/first.parts"
      echo "$((start_ms + (t2 - t0) / 1000000))" >>"$work/first.seq"
    fi
  done
}
if [ "$lane" != start ] && [ "$first_runs" -gt 0 ]; then
  for i in $(seq 1 "$first_runs"); do first_start "$i" || echo "  first start $i skipped" >&2; done
  if [ -s "$work/first.kvshell" ] && [ -s "$work/first.seq" ]; then
    mapfile -t ks <"$work/first.kvshell"
    mapfile -t sq <"$work/first.seq"
    rs=()
    for i in "${!ks[@]}"; do rs+=("$(ratio "${ks[$i]}" "${sq[$i]:-0}")"); done
    echo "first start, empty data folder, $(($(stat -c %s "$work/seq-1.zip") / 1024)) KiB bundle: kvshell $(median "${ks[@]}") ms;" \
      "curl + unzip + bare page $(median "${sq[@]}") ms; ratio $(median "${rs[@]}") (runs $(spread "${rs[@]}"))" \
      "target <= 1.0 $(awk -v r="$(median "${rs[@]}")" 'BEGIN {print (r <= 1.0 ? "ok" : "MISSED")}')"
    echo "  per run: kvshell ${ks[*]}; sequence ${sq[*]}; ratios ${rs[*]}; sequence parts (curl, unzip, start ms): $(paste -sd';' "$work/first.parts")"
  fi
fi

if [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${KV_BENCH_WAYLAND_STARTS:-1}" != 0 ] && command -v weston >/dev/null; then
  echo "== Wayland lane: start to first message on a headless weston"
  env -u KV_BENCH_INNER KV_BENCH_WAYLAND=1 KV_BENCH_LANE=start "$0" "$build" | grep -v '^build:'
fi
