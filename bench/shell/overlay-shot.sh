#!/usr/bin/env bash
# Screenshot of the loading overlay while its card flips: a page that holds READY back for a
# moment, and a shot taken a little after the shell logs READY (the flip runs in the first part of
# the fade that follows it).
# Usage: bench/shell/overlay-shot.sh [build dir with KV_BUILD_GTK=ON] [output.png]
# KV_SHOT_DELAY (seconds after the READY line, default 0.12) picks the moment.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(realpath -m "${2:-$root/docs/screenshots/overlay-mid-flip.png}")
kvshell="$build/src/app/kvshell"
kvctl="$build/src/tool/kvctl"
site="$root/bench/shell/overlay-site"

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

start_cdn "$site"
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
pid=$!
wait_for "$work/shell.log" "Bridge ← READY" 60
sleep "${KV_SHOT_DELAY:-0.12}"
mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "Screenshot: $out"
