#!/usr/bin/env bash
# kvshell end to end under a virtual display, against the test site served by `kvctl demo-cdn`:
#  1. first start: configuration fetched, bundle downloaded and unpacked, page served by the file
#     server, READY, overlay gone; a foreign frame's bridge call is refused; an outcome address in
#     a frame stays in the frame; the same address in the top frame (in capitals) is intercepted and
#     the SDK reloads with the outcome; console.warn gives a warn line;
#  2. second start with the CDN down still reaches READY from the cache;
#  3. no configuration and no cache shows the error screen; "Share logs" without a file manager
#     tells where the archive is; "Try Again" after the CDN is back reaches READY.
# What happened is read from the pages' reports in the shell's log, never from elapsed time.
set -euo pipefail
kvshell="$1"
kvctl="$2"
site="$3"
assets="$4"

source "$(dirname "$0")/lib.sh"
under_display KV_E2E_INNER "$0" "$@"

with_work

fail() {
  echo "FAIL: $*" >&2
  echo "--- shell log ---" >&2
  cat "$work"/shell-*.log >&2 2>/dev/null || true
  echo "--- cdn log ---" >&2
  cat "$work"/cdn-*.log >&2 2>/dev/null || true
  exit 1
}

start_cdn() {
  local log="$work/cdn-$1.log"
  "$kvctl" demo-cdn --dir "$site" --state-dir "$work/cdn" --port "${cdn_port:-0}" >"$log" 2>&1 &
  cdn_pid=$!
  wait_for "$log" "cdn: "
  cdn=$(sed -n 's/^cdn: //p' "$log")
  cdn_port=${cdn##*:}
}

stop_cdn() {
  kill -TERM "$cdn_pid"
  wait "$cdn_pid" 2>/dev/null || true
  cdn_pid=""
}

start_shell() {
  local name="$1" data="$2"
  mkdir -p "$work/tmp-$name"
  cat >"$work/settings-$name.json" <<JSON
{"dataDir": "$data", "tempDir": "$work/tmp-$name", "configEndpoints": ["https://127.0.0.1:$cdn_port"],
 "extraCaFile": "$work/cdn/demo-cdn-ca.pem", "assetsDir": "$assets"}
JSON
  shell_log="$work/shell-$name.log"
  "$kvshell" --settings "$work/settings-$name.json" --log-stderr >"$shell_log" 2>&1 &
  shell_pid=$!
}

stop_shell() {
  kill -TERM "$shell_pid"
  wait "$shell_pid" 2>/dev/null || true
  shell_pid=""
}

# 1. First start.
start_cdn first
start_shell first "$work/data"
wait_for "$shell_log" "SDK: kv-e2e ready"
wait_for "$shell_log" "Loading overlay faded out"
wait_for "$shell_log" "[WRN] SDK: kv-e2e warn"
wait_for "$shell_log" "SDK: kv-e2e frame refused: "
wait_for "$shell_log" "SDK: kv-e2e frame at order-confirmation"
wait_for "$shell_log" "Intercepted payment redirect, handling in-app: https://localhost:"
wait_for "$shell_log" "/sdk/probe/ORDER-CONFIRMATION?ids=7"
wait_for "$shell_log" "SDK: kv-e2e outcome kv_pay_status=success&kv_order_ids=7"
grep -qF "GET /bundles/probe.zip -> 200" "$work/cdn-first.log" || fail "the bundle was not downloaded"
grep -qF "SDK: kv-e2e frame accepted" "$shell_log" && fail "a foreign frame's bridge call was served"
stop_shell
echo "first start: ok"

# 2. CDN down, cache present.
stop_cdn
start_shell cached "$work/data"
wait_for "$shell_log" "SDK: kv-e2e ready"
stop_shell
echo "start from cache: ok"

# 3. No configuration and no cache; then the CDN comes back and the user retries.
start_shell empty "$work/data-empty"
wait_for "$shell_log" "GlobalState failed or config is null"
start_cdn again
window=$(xdotool search --sync --name '^KV Shell$' 2>/dev/null | head -1 || true)
[ -n "$window" ] || window=$(xdotool search --sync --class kvshell | head -1)
# The error screen's controls: "Try Again", then "Share logs". This desktop has no file manager,
# so sharing ends in a toast that names the archive.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --window "$window" Tab Tab space
wait_for "$shell_log" "No file manager answered; logs archive at $work/tmp-empty/logs.zip"
[ -s "$work/tmp-empty/logs.zip" ] || fail "no logs.zip after sharing"
# The busy button gave up the focus (or kept it, as the last control): Tab comes to "Try Again".
xdotool key --window "$window" Tab space
wait_for "$shell_log" "SDK: kv-e2e ready"
stop_shell
echo "retry after the CDN came back: ok"
