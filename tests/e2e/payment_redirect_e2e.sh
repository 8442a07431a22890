#!/usr/bin/env bash
# The SDK page's payment redirects in the real shell: an SDK page served by the file server
# (https://localhost) sends its top frame to outcome addresses on another host (127.0.0.1), by
# script and through a server redirect, over plain HTTP and over HTTPS. Each is intercepted before
# its request is sent, reported once, and the SDK reloads with the outcome. Before that, the page's
# first fetch to the HTTPS host, whose CA only the extraCaFile names, succeeds.
set -euo pipefail
kvshell="$1"
kvctl="$2"
site_src="$3"
assets="$4"

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pay_gateway.sh"
# KV_E2E_WAYLAND=1: on a headless weston instead of Xvfb.
if [ "${KV_E2E_WAYLAND:-}" = 1 ]; then under_wayland KV_E2E_INNER "$0" "$@"; else under_display KV_E2E_INNER "$0" "$@"; fi

with_work
servers_pid=""
trap '[ -n "$servers_pid" ] && kill -TERM "$servers_pid" 2>/dev/null; stop_work; stop_wayland' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- shell log ---" >&2
  cat "$work/shell.log" >&2 2>/dev/null || true
  echo "--- outcome servers ---" >&2
  cat "$work/servers.log" >&2 2>/dev/null || true
  exit 1
}

make_server_cert "$work/certs"
python3 "$(dirname "$0")/redirect_servers.py" "$work/certs/server.pem" "$work/certs/server.key" \
  >"$work/servers.url" 2>"$work/servers.log" &
servers_pid=$!
for _ in $(seq 1 100); do grep -q '^https: ' "$work/servers.url" && break; sleep 0.1; done
http=$(sed -n 's/^http: //p' "$work/servers.url")
https=$(sed -n 's/^https: //p' "$work/servers.url")
[ -n "$https" ] || fail "the outcome servers did not start"

site="$work/site"
cp -r "$site_src" "$site"
echo "window.KV_HTTP = '$http'; window.KV_HTTPS = '$https';" >"$site/sdks/shop/servers.js"
start_cdn "$site"
mkdir -p "$work/data" "$work/tmp"
cat "$work/cdn/demo-cdn-ca.pem" "$work/certs/ca.pem" >"$work/extra-ca.pem"
cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/extra-ca.pem", "assetsDir": "$assets"}
JSON
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
shell_pid=$!

wait_for "$work/shell.log" "SDK: kv-redir first xhr"
grep -qF "SDK: kv-redir first fetch 200 pong" "$work/shell.log" || fail "the first fetch to the extra CA's host failed"
grep -qF "SDK: kv-redir first xhr 200 pong" "$work/shell.log" || fail "the first XHR to the extra CA's host failed"
echo "first fetch and XHR through the extra CA: ok"

wait_for "$work/shell.log" "SDK: kv-redir done"
expected=(
  "?kv_pay_status=success&kv_order_ids=%5B5%5D&kv_order_amount=9.99"
  "?kv_pay_status=success&kv_order_ids=6&kv_order_amount=1.00"
  "?kv_pay_status=success&kv_order_ids=7"
  "?kv_pay_status=failed"
)
for stage in 0 1 2 3; do
  grep -qxF "SDK: kv-redir outcome $stage ${expected[$stage]}" <(sed 's/^.*\(SDK: kv-redir\)/\1/' "$work/shell.log") ||
    fail "stage $stage did not reload with ${expected[$stage]}"
done
for address in "${http}order-confirmation?ids=[5]&totalOrderAmount=9.99&note={a|b}" \
  "${https}order-confirmation?ids=6&totalOrderAmount=1.00" "${http}Order-Confirmation?ids=7" \
  "${https}checkout/failed?ids=8"; do
  [ "$(grep -cF "Intercepted payment redirect, handling in-app: $address" "$work/shell.log")" = 1 ] ||
    fail "$address was not intercepted once"
done
grep -qiE "^GET https? /(order-confirmation|checkout)" "$work/servers.log" && fail "an outcome address reached its server"
[ "$(grep -c "^GET http /redirect" "$work/servers.log")" = 1 ] || fail "the plain-HTTP redirect was not followed once"
[ "$(grep -c "^GET https /redirect" "$work/servers.log")" = 1 ] || fail "the HTTPS redirect was not followed once"
echo "payment redirects of the SDK page: ok"
