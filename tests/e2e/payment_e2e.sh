#!/usr/bin/env bash
# The payment page end to end under a virtual display, against the test shop in pay-site (served
# by `kvctl demo-cdn`) and the test gateway in pay-gateway, on an origin of its own: a second HTTPS
# server whose CA kvshell trusts only through its extraCaFile setting (pay_gateway.sh):
#  1. the SDK calls OPEN_WEBVIEW; the gateway page (with the SDK's init script, its AppBridge and
#     __kvWinRelay calls refused) opens a popup, which opens a nested one; the nested popup's
#     relayed message reaches the first popup's __kvDeliverMessage with its real origin (not the
#     one it wrote), which tells it to go to the order confirmation; every page closes and the
#     call resolves with the success outcome;
#  2. the SDK opens the payment page again; Escape brings the leave dialog, "Leave" closes the
#     page and the call resolves with a null outcome;
#  3. a gateway page and its frame send themselves to intent:// addresses by script: nothing is
#     launched; clicks on intent links in the page and in the frame reach the kvtest: handler
#     registered in this test's own XDG folders; a clicked link to a file (target and fallback)
#     opens nothing.
# Any deviation inside the gateway ends on a failed outcome whose reason the log shows.
set -euo pipefail
kvshell="$1"
kvctl="$2"
site_src="$3"
assets="$4"

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pay_gateway.sh"
under_display KV_E2E_INNER "$0" "$@"

work=$(mktemp -d)
cdn_pid=""
shell_pid=""
cleanup() {
  [ -n "$shell_pid" ] && kill -TERM "$shell_pid" 2>/dev/null && wait "$shell_pid" 2>/dev/null
  stop_gateway
  [ -n "$cdn_pid" ] && kill -TERM "$cdn_pid" 2>/dev/null && wait "$cdn_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export GSK_RENDERER=cairo

fail() {
  echo "FAIL: $*" >&2
  echo "--- shell log ---" >&2
  cat "$work/shell.log" >&2 2>/dev/null || true
  echo "--- gateway requests ---" >&2
  cat "$work/gateway/requests.log" >&2 2>/dev/null || true
  exit 1
}

# wait_for TEXT [COUNT]: until TEXT appears COUNT times (default once) in the shell's log, for at
# most 60 s of real time.
wait_for() {
  for _ in $(seq 1 600); do
    [ "$(grep -cF -- "$1" "$work/shell.log" 2>/dev/null)" -ge "${2:-1}" ] && return 0
    sleep 0.1
  done
  fail "no \"$1\" in the shell's log"
}

start_gateway "$work/gateway"
site="$work/site"
cp -r "$site_src" "$site"
echo "window.KV_GATEWAY = '$gateway_url';" >"$site/sdks/pay/gateway.js"

start_cdn "$site"
mkdir -p "$work/data" "$work/tmp"
cat "$work/cdn/demo-cdn-ca.pem" "$gateway_ca" >"$work/extra-ca.pem"
cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/extra-ca.pem", "assetsDir": "$assets"}
JSON
# The handler of kvtest: addresses and of files, for this session only: records what it was given.
record_opened "$work" x-scheme-handler/kvtest x-scheme-handler/file text/plain application/octet-stream inode/directory

"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
shell_pid=$!

# 1. Popups, relay and outcome.
wait_for "onCreateWindow → opening popup (windowId="
wait_for "Detected payment outcome URL (popup): "
wait_for "SDK: kv-pay outcome "
grep -qF 'SDK: kv-pay outcome {"success":true,"outcome":"kv_pay_status=success&kv_order_ids=12%2C13&kv_order_amount=499.00"}' \
  "$work/shell.log" || fail "the first payment did not resolve with the success outcome"
# An outcome on another site is intercepted in the process the navigation moves to.
wait_for "SDK: kv-pay away "
grep -qF 'SDK: kv-pay away {"success":true,"outcome":"kv_pay_status=success&kv_order_ids=21&kv_order_amount=5.00"}' \
  "$work/shell.log" || fail "the outcome on another site did not resolve the flow"
[ "$(grep -cF "Payment flow complete → " "$work/shell.log")" = 2 ] || fail "an outcome was delivered more than once"
for page in "start.html?flow=outcome" popup.html nested.html; do
  grep -qF "\"GET /$page HTTP/1.1\" 200" "$work/gateway/requests.log" || fail "the gateway did not serve $page"
done
echo "popups, relay and outcome: ok"

# 2. Escape, then "Leave" in the dialog.
wait_for "SDK: kv-pay opening leave"
window=$(xdotool search --sync --onlyvisible --class kvshell | head -1)
dialog=""
for _ in $(seq 1 50); do
  xdotool key --window "$window" Escape
  dialog=$(xdotool search --onlyvisible --name '^Leave payment\?$' 2>/dev/null | head -1 || true)
  [ -n "$dialog" ] && break
  sleep 0.2
done
[ -n "$dialog" ] || fail "Escape brought no leave dialog"
# "Stay" has the focus; the next button is "Leave".
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key --window "$dialog" Tab Return
wait_for "SDK: kv-pay leave "
grep -qF 'SDK: kv-pay leave {"success":true,"outcome":null}' "$work/shell.log" ||
  fail "leaving did not resolve with a null outcome"
[ "$(grep -cF "Payment flow complete → " "$work/shell.log")" = 2 ] || fail "leaving delivered an outcome"
echo "leave: ok"

# 3. Intent links: by script nothing opens, by the user's click in the page or its frame only the
# application addresses do.
wait_for "SDK: kv-pay opening intents"
wait_for "intent:// link without a user gesture not opened" 2
grep -qF '"GET /intent-frame.html HTTP/1.1" 200' "$work/gateway/requests.log" || fail "the frame was not loaded"
window=$(xdotool search --sync --onlyvisible --class kvshell | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
# Below the header bar the view holds three bands: the app link, the file link, the frame.
click_band() {
  xdotool mousemove --window "$window" $((WIDTH / 2)) $((50 + (HEIGHT - 50) * $1 / 100)) click 1
}
clicked() {
  for _ in $(seq 1 100); do
    grep -qxF -- "$1" "$work/opened.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "\"$1\" was not opened"
}
click_band 15
clicked "kvtest://clicked"
click_band 50
wait_for "intent:// parse/launch failed: a fallback address opens only over http or https"
grep -qF "intent:// parse/launch failed: no application address is opened for file:" "$work/shell.log" ||
  fail "the file: target was not refused"
click_band 85
clicked "kvtest://frame-clicked"
[ "$(grep -cF "intent:// link without a user gesture not opened" "$work/shell.log")" = 2 ] ||
  fail "a click counted as no user gesture"
[ "$(sort "$work/opened.txt" | tr '\n' ' ')" = "kvtest://clicked kvtest://frame-clicked " ] ||
  fail "opened something else: $(cat "$work/opened.txt")"
echo "intent links: ok"
