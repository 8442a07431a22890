#!/usr/bin/env bash
# kvctl's bash completion offers what the built kvctl's help names: commands, actions, options.
# Completion functions are written for an interactive shell: no -e or -u here.
set -o pipefail
kvctl="$1"
completion="$2"
PATH="$(dirname "$kvctl"):$PATH"
source "$completion"

failures=0
expect() {  # WANTED WORDS...: completing the words offers every wanted word
  local wanted=$1 word
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kvctl
  for word in $wanted; do
    if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$word"; then
      echo "FAIL: [$*] offers '${COMPREPLY[*]}', not $word" >&2
      failures=$((failures + 1))
    fi
  done
}

expect "--settings --data-dir --help --version records logs crypto config serve demo-cdn dev paths" kvctl ""
expect "records" kvctl re
expect "records paths" kvctl --data-dir /tmp ""
expect "get put list delete --namespace --key" kvctl records ""
expect "encrypt decrypt" kvctl crypto ""
expect "--dir --state-dir --port" kvctl demo-cdn --
[ "$failures" -eq 0 ] || exit 1
echo "kvctl completion: ok"
