#!/usr/bin/env bash
# The file server under keep-alive load and under a crowd of idle connections.
#  1. wrk: 256 keep-alive clients on /health for KV_HOLD_SECONDS (60): errors (reference 0) and
#     resident memory at the end against the value after the first 5 s (reference: within 10%).
#  2. 1,000 idle TLS connections held open while a new client asks for /health: its latency
#     against the same request with no crowd, and how many idle ones the server closed after
#     its idle time-out (reference: all).
# Usage: bench/sdk/server_hold.sh KVCTL
set -euo pipefail
kvctl="$1"
here=$(cd "$(dirname "$0")" && pwd)
seconds=${KV_HOLD_SECONDS:-60}
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$kvctl" serve --data-dir "$work/data" >"$work/serve.out" 2>"$work/serve.err" &
server=$!
for _ in $(seq 1 300); do
  grep -q '^base: ' "$work/serve.out" 2>/dev/null && break
  sleep 0.1
done
base=$(sed -n 's/^base: //p' "$work/serve.out")
[ -n "$base" ] || { cat "$work/serve.err" >&2; exit 1; }
url="${base/localhost/127.0.0.1}/health"
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$server/status"; }

# 1. Keep-alive load.
wrk -t 2 -c 256 -d "${seconds}s" --timeout 10s "$url" >"$work/wrk.out" 2>&1 &
load=$!
sleep 5
rss5=$(rss)
wait "$load"
rssEnd=$(rss)
requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
rate=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
socketErrors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$work/wrk.out")
non2xx=$(awk '/Non-2xx/ {print $NF}' "$work/wrk.out")
errors=$(( ${socketErrors:-0} + ${non2xx:-0} ))
echo "keep-alive load: 256 clients, ${seconds} s, ${requests} requests (${rate}/s), errors ${errors} (reference 0)"
awk -v a="$rss5" -v b="$rssEnd" 'BEGIN { printf "resident memory: %d KiB after 5 s, %d KiB at the end: ratio %.3f (reference within 1.10)\n", a, b, b / a }'
status=0
[ "$errors" -eq 0 ] || status=1
awk -v a="$rss5" -v b="$rssEnd" 'BEGIN { exit !(b <= a * 1.10) }' || status=1

# 2. Idle crowd.
python3 "$here/idle_crowd.py" "$url" 1000 || status=1
exit $status
