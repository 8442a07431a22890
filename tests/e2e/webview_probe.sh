#!/usr/bin/env bash
# The web view layer on WebKitGTK: the extension-defined bridge (frozen, replies, rejections, bad
# names, the caller's frame and origin), the console relay, frame load errors and the top-frame
# navigation guard, against pages served over HTTPS on 127.0.0.1.
set -euo pipefail
probe="$1"
kvctl="$2"
site="$3"
source "$(dirname "$0")/lib.sh"
under_display KV_E2E_INNER "$0" "$@"
work=$(mktemp -d)
cdn_pid="" probe_pid=""
trap '[ -n "$probe_pid" ] && kill $probe_pid 2>/dev/null; [ -n "$cdn_pid" ] && kill $cdn_pid 2>/dev/null; wait; rm -rf "$work"' EXIT
export GSK_RENDERER=cairo
"$kvctl" demo-cdn --dir "$site" --state-dir "$work/cdn" >"$work/cdn.log" 2>&1 &
cdn_pid=$!
for _ in $(seq 1 100); do grep -q '^cdn: ' "$work/cdn.log" && break; sleep 0.1; done
port=$(sed -n 's/^cdn: https:\/\/127.0.0.1://p' "$work/cdn.log")
"$probe" "https://localhost:$port/probe/index.html" "$work/cdn/demo-cdn-ca.pem" "$work/data" >"$work/probe.log" 2>&1 &
probe_pid=$!

expect() {
  for _ in $(seq 1 600); do
    grep -qF -- "$1" "$work/probe.log" && return 0
    sleep 0.1
  done
  echo "FAIL: no \"$1\"" >&2
  cat "$work/probe.log" >&2
  exit 1
}
expect "console 0 probe frozen=true kept=true"
expect "call main=1 origin=https://localhost:$port args=[{\"a\":1},\"two\",[3]]"
expect 'console 0 probe reply={"echo":[{"a":1},"two",[3]]}'
expect "console 0 probe rejected true refused on purpose"
expect "console 0 probe badname callHandler needs a handler name"
expect "console 3 probe warn"
expect 'console 0 probe format n=42 {"a":1} 2.5% rest'
expect "console 4 Assertion failed: probe assert x"
expect "console 0 [1]"
expect "console 0 probe trace"
expect "call main=0 origin=https://localhost:$port args=[\"from-frame\"]"
expect "error frame "
expect "console 0 probe frame navigated"
expect "intercepted https://localhost:$port/probe/ORDER-CONFIRMATION?x=1"
if grep -q "error main" "$work/probe.log"; then
  echo "FAIL: the cancelled navigation was reported as a load error" >&2
  cat "$work/probe.log" >&2
  exit 1
fi
echo "web view layer: ok"
