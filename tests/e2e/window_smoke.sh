#!/usr/bin/env bash
# kvshell starts under a virtual display, maps its window, and exits 0 on SIGTERM; with a data
# folder it cannot create it says why on standard error and exits non-zero by itself.
set -euo pipefail
kvshell="$1"
source "$(dirname "$0")/lib.sh"
under_display KV_SMOKE_INNER "$0" "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["https://127.0.0.1:9"]}
JSON
mkdir -p "$work/tmp"

export GSK_RENDERER=cairo
"$kvshell" --settings "$work/settings.json" >"$work/out.log" 2>&1 &
pid=$!

mapped=""
for _ in $(seq 1 200); do
  if xwininfo -root -tree 2>/dev/null | grep '"kvshell"' >/dev/null; then mapped=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$mapped" ]; then
  echo "kvshell did not map a window" >&2
  cat "$work/out.log" >&2
  kill -9 "$pid" 2>/dev/null || true
  exit 1
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "kvshell exited with $status after SIGTERM" >&2
  cat "$work/out.log" >&2
  exit 1
fi
echo "window mapped, clean exit on SIGTERM"

# A data folder below a plain file cannot be created, whoever runs the test.
touch "$work/plain"
cat > "$work/broken.json" <<JSON
{"dataDir": "$work/plain/data", "tempDir": "$work/tmp", "configEndpoints": ["https://127.0.0.1:9"]}
JSON
"$kvshell" --settings "$work/broken.json" >"$work/broken.out" 2>"$work/broken.err" &
pid=$!
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "kvshell with an unwritable data folder still runs after 30 s" >&2
  kill -9 "$pid" 2>/dev/null || true
  exit 1
fi
status=0
wait "$pid" || status=$?
if [ "$status" -eq 0 ] || ! grep -q "kvshell could not start: " "$work/broken.err"; then
  echo "kvshell with an unwritable data folder: status $status, stderr:" >&2
  cat "$work/broken.err" >&2
  exit 1
fi
echo "unwritable data folder: status $status, $(grep -m1 'could not start' "$work/broken.err")"
