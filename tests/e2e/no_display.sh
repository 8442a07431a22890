#!/usr/bin/env bash
# kvshell started where no display can be opened says so and exits with a failure status.
set -uo pipefail
kvshell="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An X display number with no server (no lock file), and a Wayland socket that does not exist.
n=4000
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
env -u GDK_BACKEND DISPLAY=":$n" WAYLAND_DISPLAY="$work/no-wayland" XDG_RUNTIME_DIR="$work" HOME="$work" \
  "$kvshell" >"$work/out" 2>"$work/err"
status=$?
fail() {
  echo "FAIL: $*" >&2
  cat "$work/err" >&2
  exit 1
}
[ "$status" -ne 0 ] || fail "exit status 0"
[ "$status" -lt 128 ] || fail "ended by signal $((status - 128))"
grep -qF "kvshell: no display could be opened (DISPLAY=\":$n\", WAYLAND_DISPLAY=\"$work/no-wayland\")" "$work/err" ||
  fail "no clear error"
echo "no display: ok"
