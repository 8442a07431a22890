#!/usr/bin/env bash
# The top-frame navigation guard over plain HTTP (a host name served through a proxy on 127.0.0.1),
# where the engine marks no request as a top-frame document: a script navigation and a server-side redirect into an outcome address are
# each reported once and never requested; the same address in a frame loads, a frame that fails
# to load is reported as a frame's error, and no page is reported finished before it was served.
set -euo pipefail
probe="$1"
source "$(dirname "$0")/lib.sh"
under_display KV_E2E_INNER "$0" "$@"
work=$(mktemp -d)
probe_pid=""
trap '[ -n "$probe_pid" ] && kill $probe_pid 2>/dev/null; wait; rm -rf "$work"' EXIT
export GSK_RENDERER=cairo
log="$work/probe.log"
fail() {
  echo "FAIL: $*" >&2
  cat "$log" >&2
  exit 1
}
"$probe" --plain-http "$work/data" >"$log" 2>&1 &
probe_pid=$!

wait_for "$log" "served /frame/order-confirmation?case=iframe"
wait_for "$log" "console 0 iframe loaded /frame/order-confirmation"
wait_for "$log" "error frame "
wait_for "$log" "intercepted http://shop.test/order-confirmation?case=script"
wait_for "$log" "served /redirect"
wait_for "$log" "intercepted http://shop.test/Order-Confirmation?case=redirect"
# The last page loads after both interceptions; anything reported twice has arrived by then.
wait_for "$log" "finished http://shop.test/end"

[ "$(grep -c '^intercepted http://shop.test/order-confirmation?case=script$' "$log")" = 1 ] ||
  fail "the script navigation is not reported once"
[ "$(grep -c '^intercepted http://shop.test/Order-Confirmation?case=redirect$' "$log")" = 1 ] ||
  fail "the redirect is not reported once"
[ "$(grep -c '^intercepted ' "$log")" = 2 ] || fail "more interceptions than navigations"
grep -q '^error frame .* http://shop.test/broken$' "$log" || fail "the failed frame was not reported"
grep -qi '^served /order-confirmation' "$log" && fail "an intercepted navigation reached the server"
grep -q 'outcome page shown' "$log" && fail "an outcome page was shown"
grep -q '^error main' "$log" && fail "a cancelled navigation was reported as a load error"
# A page is finished only once its server has served it: the late end of the cancelled script
# navigation is not the end of the page asked for next.
awk '/^served /{served[$2]=1}
     /^finished http:\/\/shop\.test\//{if (!(substr($2, length("http://shop.test") + 1) in served)) {print; bad=1}}
     END{exit bad}' "$log" >&2 || fail "a page was reported finished before its server served it"
echo "navigation guard over plain HTTP: ok"
