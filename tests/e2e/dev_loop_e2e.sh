#!/usr/bin/env bash
# `kvctl dev` end to end under a virtual display, on copies of the demo SDKs: the first folder's
# page comes up; an edit of its index.html reaches the window without a restart (the new page
# also navigates to the second folder's SDK); an edit there reloads that page, not the first;
# Ctrl+C (SIGTERM) ends kvshell and removes the throwaway folder.
# What happened is read from the pages' console lines in the shell's log on kvctl's terminal.
set -euo pipefail
kvctl="$1"
demo="$2"

source "$(dirname "$0")/lib.sh"
under_display KV_E2E_INNER "$0" "$@"

with_work

fail() {
  echo "FAIL: $*" >&2
  echo "--- kvctl dev output ---" >&2
  cat "$work/dev.log" >&2 2>/dev/null || true
  exit 1
}

# The demo folders hold links to the module; the copies hold the files.
cp -rL "$demo/sdks/notes" "$work/notes"
cp -rL "$demo/sdks/board" "$work/board"
for sdk in notes board; do
  sed -i "s|</body>|<script>console.log('kv-dev $sdk v1')</script>\n</body>|" "$work/$sdk/index.html"
done

"$kvctl" dev "$work/notes" "$work/board" >"$work/dev.log" 2>&1 &
shell_pid=$!
wait_for "$work/dev.log" "SDK: kv-dev notes v1"
wait_for "$work/dev.log" "Loading overlay faded out"
state=$(sed -n 's|^dev: data folder \(.*\)/data$|\1|p' "$work/dev.log")
[ -d "$state" ] || fail "no throwaway folder named"

# An edit of the page being shown.
sed -i "s|<script>console.log('kv-dev notes v1')</script>|<script type=\"module\">import * as kv from './kvshell.js'; console.log('kv-dev notes v2'); kv.navigate({ payload: { sdkId: 'board' } });</script>|" \
  "$work/notes/index.html"
edited=$(date +%s%N)
wait_for "$work/dev.log" "SDK: kv-dev notes v2"
echo "edit to page: $((($(date +%s%N) - edited) / 1000000)) ms"
grep -qF "dev: notes changed, reloading" "$work/dev.log" || fail "the rebuild was not reported"
wait_for "$work/dev.log" "SDK: kv-dev board v1"

# An edit of the second SDK while it is shown reloads it, not the first.
sed -i "s|kv-dev board v1|kv-dev board v2|" "$work/board/index.html"
wait_for "$work/dev.log" "SDK: kv-dev board v2"
[ "$(grep -cF "SDK: kv-dev notes v2" "$work/dev.log")" = 1 ] || fail "the first SDK was loaded again"
echo "reload of the page on screen: ok"

kill -TERM "$shell_pid"
status=0
wait "$shell_pid" || status=$?
shell_pid=""
[ "$status" = 0 ] || fail "kvctl dev ended with $status"
[ -e "$state" ] && fail "the throwaway folder $state is left"
echo "stop: ok"
