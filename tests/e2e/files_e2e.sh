#!/usr/bin/env bash
# kvshell end to end under a virtual display: the page of site-files downloads its own bundle from
# the demo CDN with progress events, extracts it and lists what came out. What happened is read
# from the page's reports in the shell's log.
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
  cat "$work"/*.log >&2 2>/dev/null || true
  exit 1
}

# wait_for FILE TEXT: until TEXT appears in FILE (fixed string), for at most 60 s of real time.
wait_for() {
  for _ in $(seq 1 600); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    grep -qF -- "kv-files failed" "$1" 2>/dev/null && fail "the page failed"
    sleep 0.1
  done
  fail "no \"$2\" in $1"
}

start_site_and_shell "$site"
log="$work/shell.log"

wait_for "$log" "SDK: kv-files download true final=true progress=1 id=7"
wait_for "$log" "SDK: kv-files extract true files=2 into=true"
wait_for "$log" "SDK: kv-files list data/readme.txt,index.html"
[ -f "$work/data/e2e-files/extracted/data/readme.txt" ] || fail "the extracted file is not on disk"
echo "download, extract and list: ok"
