#!/usr/bin/env bash
# The engine's own share of an HTTPS page: PSS of the bare WebKitGTK page's processes once its
# first message is in, with the bench page from a file:// address and the same page over HTTPS
# from a local test server (the demo CDN on 127.0.0.1), side by side, in KiB. KV_BENCH_RUNS starts
# of each (default 3); the figure per process is the median.
# Usage: bench/shell/https-floor.sh [build dir with KV_BUILD_GTK=ON]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/shell/programs.sh" "${1:-}"
runs=${KV_BENCH_RUNS:-3}
serve_bench_site

# by_process ADDRESS: "<process> <KiB>" lines of one start, the web processes' helpers summed.
by_process() {
  BARE_IGNORE_TLS_ERRORS=1 "$bare" "$1" >"$work/bare.log" 2>&1 &
  pid=$!
  wait_for "$work/bare.log" "first message" 60
  sleep 1.5
  pss_tree "$pid" >/dev/null
  awk '{k = ($1 ~ /bwrap|xdg-dbus/) ? "helpers" : $1; s[k] += $2} END {for (k in s) print k, s[k]}' "$work/pss-$pid"
  stop
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $runs starts each"
for i in $(seq 1 "$runs"); do
  by_process "file://$site/sdks/bench/index.html" | sed 's/^/file /' >>"$work/table"
  by_process "$cdn/bench.html" | sed 's/^/https /' >>"$work/table"
done
python3 - "$work/table" <<'PY'
import statistics, sys
d = {}
for line in open(sys.argv[1]):
    kind, proc, kib = line.split()
    d.setdefault((kind, proc), []).append(int(kib))
procs = sorted({p for _, p in d})
print(f"{'process':20} {'file://':>9} {'https://':>9} {'diff':>9}")
tf = th = 0
for p in procs:
    f = statistics.median(d.get(("file", p), [0])); h = statistics.median(d.get(("https", p), [0]))
    tf += f; th += h
    print(f"{p:20} {f:9.0f} {h:9.0f} {h - f:9.0f}")
print(f"{'total':20} {tf:9.0f} {th:9.0f} {th - tf:9.0f}")
PY
