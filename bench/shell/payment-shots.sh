#!/usr/bin/env bash
# Screenshots of the payment page: its loading cover (the gateway never answers), the leave dialog
# (after Escape), and a popup opened by the gateway. Uses the test shop of the payment e2e test
# with a mode script that picks these flows.
# Usage: bench/shell/payment-shots.sh [build dir with KV_BUILD_GTK=ON] [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(realpath -m "${2:-$root/docs/screenshots}")
kvshell="$build/src/app/kvshell"
kvctl="$build/src/tool/kvctl"

if [ -z "${KV_SHOT_INNER:-}" ]; then
  export KV_SHOT_INNER=1
  scale=${KV_SHOT_SCALE:-1}
  exec xvfb-run -a -s "-screen 0 $((1280 * scale))x$((800 * scale))x24 -noreset" dbus-run-session -- "$0" "$build" "$out"
fi

export GSK_RENDERER=${GSK_RENDERER:-cairo}
# KV_SHOT_SCALE=2: the toolkit at a doubled scale on a screen twice as large.
[ "${KV_SHOT_SCALE:-1}" = 1 ] || export GDK_SCALE="$KV_SHOT_SCALE"
work=$(mktemp -d)
. "$root/bench/shell/common.sh"
. "$root/tests/e2e/pay_gateway.sh"
hang_pid=""
trap 'kill "$hang_pid" 2>/dev/null || true; stop_gateway; cleanup' EXIT

# A server that accepts and never answers keeps the loading cover up.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$work/hang.port" &
hang_pid=$!
for _ in $(seq 1 50); do [ -s "$work/hang.port" ] && break; sleep 0.1; done
start_gateway "$work/gateway"
cp -r "$root/tests/e2e/pay-site" "$work/site"
echo "window.KV_MODE = 'shots'; window.KV_HANG_URL = 'http://127.0.0.1:$(cat "$work/hang.port")/pay';" \
  >"$work/site/sdks/pay/mode.js"
echo "window.KV_GATEWAY = '$gateway_url';" >"$work/site/sdks/pay/gateway.js"

start_cdn "$work/site" "$gateway_ca"
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
pid=$!
mkdir -p "$out"
wait_for "$work/shell.log" "SDK: kv-pay opening leave" 60
sleep 1.5
import -window root "$out/payment-loading.png"
window=$(xdotool search --onlyvisible --class kvshell | head -1)
xdotool key --window "$window" Escape
sleep 1
import -window root "$out/payment-leave-dialog.png"
dialog=$(xdotool search --onlyvisible --name '^Leave payment\?$' | head -1)
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key --window "$dialog" Tab Return
wait_for "$work/shell.log" "onCreateWindow → opening popup" 30
sleep 1.5
import -window root "$out/payment-popup.png"
echo "Screenshots: $out/payment-loading.png $out/payment-leave-dialog.png $out/payment-popup.png"
