#!/usr/bin/env bash
# kvctl serve serves an unpacked bundle that curl can fetch, with ranges, trusting only the printed
# certificate and sending the printed header; without the header only /health answers.
set -euo pipefail
kvctl=$1
dir=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/data/static-sdk-assets/quiz/js"
printf '<!doctype html><title>quiz</title>' > "$dir/data/static-sdk-assets/quiz/index.html"
printf 'console.log(1)' > "$dir/data/static-sdk-assets/quiz/js/app.js"

"$kvctl" serve --data-dir "$dir/data" > "$dir/out" 2> "$dir/err" &
pid=$!
for _ in $(seq 200); do
  grep -q '^root: ' "$dir/out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$dir/err"; exit 1; }
  sleep 0.05
done
base=$(sed -n 's/^base: //p' "$dir/out")
cert=$(sed -n 's/^certificate: //p' "$dir/out")
pin=$(sed -n 's/^pin: //p' "$dir/out")
header=$(sed -n 's/^header: //p' "$dir/out")
port=${base##*:}
[ -n "$base" ] && [ -f "$cert" ] || { echo "kvctl serve printed no address"; cat "$dir/out" "$dir/err"; exit 1; }
[ "${#pin}" -eq 52 ] || { echo "unexpected pin: $pin"; exit 1; }

[[ "$header" == "Cookie: kv_access="* ]] || { echo "unexpected header: $header"; exit 1; }
if grep -qF "${header#Cookie: kv_access=}" "$dir/err"; then echo "the secret reached the log"; exit 1; fi

bare() { curl -sS --noproxy '*' --cacert "$cert" --resolve "localhost:$port:127.0.0.1" "$@"; }
fetch() { bare -H "$header" "$@"; }

status=$(bare -o "$dir/refused" -w '%{http_code}' "$base/sdk/quiz/index.html")
[ "$status" = 403 ] || { echo "no header answered $status"; exit 1; }
grep -q quiz "$dir/refused" && { echo "the refusal carried the file"; exit 1; }
[ "$(bare "$base/health")" = OK ] || { echo "/health needs no header"; exit 1; }

body=$(fetch "$base/sdk/quiz/index.html")
[ "$body" = '<!doctype html><title>quiz</title>' ] || { echo "whole file: $body"; exit 1; }

headers=$(fetch -D - -o "$dir/part" -H 'Range: bytes=10-15' "$base/sdk/quiz/index.html")
grep -qi '^HTTP/1.1 206' <<<"$headers" || { echo "$headers"; exit 1; }
grep -qi '^content-range: bytes 10-15/34' <<<"$headers" || { echo "$headers"; exit 1; }
[ "$(cat "$dir/part")" = 'html><' ] || { echo "range body: $(cat "$dir/part")"; exit 1; }

type=$(fetch -o /dev/null -w '%{content_type}' "$base/sdk/quiz/js/app.js")
[ "$type" = 'application/javascript; charset=utf-8' ] || { echo "content type: $type"; exit 1; }

status=$(fetch -o /dev/null -w '%{http_code}' "$base/sdk/quiz/%2e%2e/%2e%2e/tls/localhost-key.pem")
[ "$status" = 404 ] || { echo "escape answered $status"; exit 1; }
echo ok
