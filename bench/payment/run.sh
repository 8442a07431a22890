#!/usr/bin/env bash
# The payment page's cost in the whole shell, under a virtual display:
#  - OPEN_WEBVIEW to the gateway page's first paint, against the SDK view's own first paint
#    (kvshell's launch to the SDK page's first paint, bundle cached);
#  - window.open in the gateway page to the popup's first paint, against the payment page's;
#  - the PSS kvshell and every process below it (its web processes) add with the payment page
#    open, and again with a popup open, against the PSS before opening.
# First paints are the engine's first-contentful-paint entries (bench/payment/paint.js says which
# way each was taken), in wall-clock time because they come from other processes. The gateway is
# a second HTTPS server on 127.0.0.1 trusted through the extraCaFile setting only.
# Usage: bench/payment/run.sh [build dir with KV_BUILD_GTK=ON] (default: build/)
# KV_BENCH_RUNS: kvshell starts (default 5); KV_BENCH_KEEP=1 keeps the logs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
kvshell="$build/src/app/kvshell"
kvctl="$build/src/tool/kvctl"
for f in "$kvshell" "$kvctl"; do [ -x "$f" ] || { echo "Missing $f (build with KV_BUILD_GTK=ON)" >&2; exit 1; }; done

if [ -z "${KV_BENCH_INNER:-}" ]; then
  export KV_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- "$0" "$build"
fi

runs=${KV_BENCH_RUNS:-5}
settle=1.5 # seconds a page is given to settle before PSS is read
export GSK_RENDERER=${GSK_RENDERER:-cairo}
work=$(mktemp -d)
. "$root/bench/shell/common.sh"
. "$root/tests/e2e/pay_gateway.sh"
trap 'stop_gateway; cleanup' EXIT

here="$root/bench/payment"
mkdir -p "$work/gw"
cp "$here"/gateway/*.html "$here/paint.js" "$work/gw/"
start_gateway "$work/gateway" "$work/gw"
requests="$work/gateway/requests.log"
cp -r "$here/site" "$work/site"
cp "$here/paint.js" "$work/site/sdks/paybench/"
echo "window.KV_GATEWAY = '$gateway_url';" >"$work/site/sdks/paybench/gateway.js"
start_cdn "$work/site" "$gateway_ca"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# shell_figure LOG NAME: the number after "SDK: kv-pb NAME ".
shell_figure() { sed -n "s/.*SDK: kv-pb $2 \([0-9]*\).*/\1/p" "$1" | head -1; }
# gateway_figure RUN NAME: the number the gateway pages reported as NAME in that run.
gateway_figure() { sed -n "s|.*GET /report/$1/$2/\([0-9]*\).*|\1|p" "$requests" | head -1; }

start_shell() {
  "$kvshell" --settings "$work/settings.json" --log-stderr >"$1" 2>&1 &
  pid=$!
}

# The first start downloads and unpacks the bundle; every later one uses the cache.
start_shell "$work/warm.log"
wait_for "$work/warm.log" "SDK: kv-pb ready" 60
stop

declare -a sdk_paint page_paint popup_paint base_pss page_pss popup_pss
for i in $(seq 1 "$runs"); do
  log="$work/run-$i.log"
  rm -rf "$work/gw/go"
  mkdir "$work/gw/go"
  t0=$(now_ms)
  start_shell "$log"
  wait_for "$log" "SDK: kv-pb ready" 60
  wait_for "$log" "SDK: kv-pb paint " 60
  sdk_paint+=($(($(shell_figure "$log" paint) - t0)))
  sleep "$settle"
  base_pss+=("$(pss_tree "$pid")")

  echo "$i" >"$work/gw/go/open"
  wait_for "$requests" "/report/$i/page-paint/" 60
  page_paint+=($(($(gateway_figure "$i" page-paint) - $(shell_figure "$log" open))))
  sleep "$settle"
  page_pss+=("$(pss_tree "$pid")")

  echo "$i" >"$work/gw/go/popup"
  wait_for "$requests" "/report/$i/popup-paint/" 60
  popup_paint+=($(($(gateway_figure "$i" popup-paint) - $(gateway_figure "$i" popup-open))))
  sleep "$settle"
  popup_pss+=("$(pss_tree "$pid")")
  cp "$work/pss-$pid" "$work/popup-pss.txt"
  stop
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
# row LABEL FIGURES... -- REFERENCES...: medians, and the median of the per-run ratios.
row() {
  local label=$1 unit=$2 ref_label=$3 i
  shift 3
  local -a fig=() ref=() ratios=()
  for ((i = 0; i < runs; ++i)); do fig+=("$1"); shift; done
  for ((i = 0; i < runs; ++i)); do ref+=("$1"); shift; done
  for ((i = 0; i < runs; ++i)); do ratios+=("$(awk -v a="${fig[i]}" -v b="${ref[i]}" 'BEGIN {printf "%.3f", a / b}')"); done
  printf '%-34s %8s %-3s  %-36s %8s %-3s  ratio %s\n' "$label" "$(median "${fig[@]}")" "$unit" "$ref_label" \
    "$(median "${ref[@]}")" "$unit" "$(median "${ratios[@]}")"
  echo "    per run: ${fig[*]}; reference ${ref[*]}; ratios ${ratios[*]}"
}
declare -a page_added popup_added
for ((i = 0; i < runs; ++i)); do
  page_added+=($((page_pss[i] - base_pss[i])))
  popup_added+=($((popup_pss[i] - page_pss[i])))
done

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
echo "build type: ${build_type:-unset}; GSK_RENDERER=$GSK_RENDERER; median of $runs runs, one kvshell start each"
echo "first paint taken by: $(grep -ho 'paint [0-9]* [a-z]*' "$work"/run-*.log | awk '{print $3}' | sort -u | tr '\n' ' ')" \
  "(SDK page), $(sed -n 's|.*GET /report/[0-9]*/[a-z-]*paint/[0-9]*/\([a-z]*\).*|\1|p' "$requests" | sort -u | tr '\n' ' ')(gateway)"
row "OPEN_WEBVIEW to first paint" ms "SDK view: launch to first paint" "${page_paint[@]}" "${sdk_paint[@]}"
row "popup: window.open to first paint" ms "payment page: open to first paint" "${popup_paint[@]}" "${page_paint[@]}"
page_added_mib=() popup_added_mib=() base_mib=()
for ((i = 0; i < runs; ++i)); do
  page_added_mib+=("$(mib "${page_added[i]}")") popup_added_mib+=("$(mib "${popup_added[i]}")")
  base_mib+=("$(mib "${base_pss[i]}")")
done
row "PSS added by the payment page" MiB "PSS before opening" "${page_added_mib[@]}" "${base_mib[@]}"
row "PSS added by a popup" MiB "PSS before opening" "${popup_added_mib[@]}" "${base_mib[@]}"
echo "  by process, last run, popup open:"
cat "$work/popup-pss.txt"
