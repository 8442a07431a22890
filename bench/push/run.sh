#!/usr/bin/env bash
# Push latency: `kvctl push send` to the page's FCM_FOREGROUND_MESSAGE, next to mosquitto_sub
# receiving the same publish from the same broker in the same run. The script starts its own
# broker (TLS, a CA of this run, a password file) on a free port of 127.0.0.1, the demo CDN and
# kvshell under a virtual display; each message is one kvctl run, timed from just before it starts.
# Prints median and p99 of both, their ratios and the build type.
# Usage: bench/push/run.sh [build dir with KV_BUILD_GTK=ON] (default: build/)
# KV_BENCH_MESSAGES: messages (default 1000); KV_BENCH_KEEP=1 keeps the logs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
kvshell="$build/src/app/kvshell"
kvctl="$build/src/tool/kvctl"
for f in "$kvshell" "$kvctl"; do [ -x "$f" ] || { echo "Missing $f (build with KV_BUILD_GTK=ON)" >&2; exit 1; }; done
for tool in mosquitto mosquitto_sub mosquitto_passwd; do
  command -v "$tool" >/dev/null || { echo "Missing $tool (scripts/install-deps)" >&2; exit 1; }
done

. "$root/tests/e2e/lib.sh"
under_display KV_BENCH_INNER "$0" "$build"

messages=${KV_BENCH_MESSAGES:-1000}
export GSK_RENDERER=${GSK_RENDERER:-cairo}
work=$(mktemp -d)
. "$root/bench/shell/common.sh"
. "$root/tests/e2e/push_broker.sh"
broker_pid="" sub_pid=""
push_cleanup() {
  [ -n "$sub_pid" ] && kill -TERM "$sub_pid" 2>/dev/null && wait "$sub_pid" 2>/dev/null
  cleanup
  [ -n "$broker_pid" ] && kill -TERM "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  true
}
trap push_cleanup EXIT
fail() {
  echo "$*" >&2
  exit 1
}

start_push_broker "$work" bench-app bench-key
start_cdn "$root/bench/push/site"
cat "$work/cdn/demo-cdn-ca.pem" "$work/ca.pem" >"$work/cas.pem"
broker="mqtts://127.0.0.1:$broker_port"
cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$(sed -n 's/^cdn: //p' "$work/cdn.log")"],
 "extraCaFile": "$work/cas.pem", "assetsDir": "$root/assets", "pushBroker": "$broker"}
JSON

log="$work/shell.log"
"$kvshell" --settings "$work/settings.json" --log-stderr >"$log" 2>&1 &
pid=$!
wait_for "$log" "kv-pushbench token " 120
token=$(sed -n 's/.*kv-pushbench token \([0-9a-f]*\).*/\1/p' "$log" | head -1)
[ ${#token} -eq 32 ] || fail "No token: $(grep -F kv-pushbench "$log")"
topic="bench/devices/$token"

mosquitto_sub -h 127.0.0.1 -p "$broker_port" --cafile "$work/ca.pem" -u bench-app -P bench-key -q 1 \
  -t "$topic" -F '%U %p' >"$work/sub.log" 2>&1 &
sub_pid=$!
send() {
  "$kvctl" --settings "$work/settings.json" push send --broker "$broker" --project bench --token "$token" \
    --user bench-app --password-file "$work/password" "$1" >/dev/null
}
# Warm-up messages until mosquitto_sub has subscribed; they also warm the page's path.
printf '{"data":{"warm":"1"}}\n' >"$work/message.json"
for _ in $(seq 1 50); do
  send "$work/message.json"
  grep -qF '"warm":"1"' "$work/sub.log" && break
  sleep 0.2
done
grep -qF '"warm":"1"' "$work/sub.log" || fail "mosquitto_sub receives nothing: $(cat "$work/sub.log")"
: >"$work/sent.txt"
for i in $(seq 1 "$messages"); do
  printf '{"messageId":"bench-%s","data":{"i":"%s"}}\n' "$i" "$i" >"$work/message.json"
  t0=$EPOCHREALTIME
  send "$work/message.json"
  echo "$i ${t0/[.,]/.}" >>"$work/sent.txt"
done
printf '{"messageId":"bench-report","data":{"report":"1"}}\n' >"$work/message.json"
send "$work/message.json"
wait_for "$log" "kv-pushbench reported " 60
sleep 0.5

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
python3 - "$work" "$messages" "${build_type:-unknown}" <<'PY'
import json, re, sys
work, count, build_type = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sent = {}
for line in open(f"{work}/sent.txt"):
    i, t = line.split()
    sent[i] = float(t) * 1000.0
sub, page, extra = {}, {}, ""
for line in open(f"{work}/sub.log"):
    parts = line.split(" ", 1)
    try:
        data = json.loads(parts[1])["data"]
    except (IndexError, ValueError, KeyError):
        continue
    if "i" in data:
        sub[data["i"]] = float(parts[0]) * 1000.0
for line in open(f"{work}/shell.log"):
    m = re.search(r"kv-pushbench arrivals (.*)$", line)
    if m:
        for item in m.group(1).split():
            i, t = item.split(":")
            page[i] = float(t)
    m = re.search(r"kv-pushbench (resolution=\S+ roundtrip=\S+)", line)
    if m:
        extra = m.group(1)
both = [i for i in sent if i in sub and i in page]
if len(both) < count:
    print(f"only {len(both)} of {count} messages reached both receivers (sub {len(sub)}, page {len(page)})")
if not both:
    sys.exit(1)
def stats(values):
    values = sorted(values)
    return values[len(values) // 2], values[min(len(values) - 1, int(len(values) * 0.99))]
sm, sp = stats([sub[i] - sent[i] for i in both])
pm, pp = stats([page[i] - sent[i] for i in both])
dm, dp = stats([page[i] - sub[i] for i in both])
roundtrip = float(re.search(r"roundtrip=(\S+)", extra).group(1)) if extra else 0.0
print(f"build type {build_type}; {len(both)} messages, each one kvctl run timed from just before it starts")
print(f"page timer: {extra} ms")
print(f"{'median':8} kvshell page {pm:9.3f} ms  mosquitto_sub {sm:9.3f} ms  ratio {pm / sm:5.3f}")
print(f"{'p99':8} kvshell page {pp:9.3f} ms  mosquitto_sub {sp:9.3f} ms  ratio {pp / sp:5.3f}")
print(f"page after mosquitto_sub, same message: median {dm:.3f} ms, p99 {dp:.3f} ms "
      "(the page's clock is as coarse as its resolution above)")
limit = 1.5 * sm + roundtrip
print(f"target: page median <= 1.5 x mosquitto_sub median + bridge round trip = {limit:.3f} ms: "
      + ("met" if pm <= limit else "NOT met"))
PY
