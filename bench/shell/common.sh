# Shared by the scripts that run kvshell against the demo CDN under a virtual display.
# Expects $root, $kvctl and $work; keeps the running kvshell (or reference) in $pid and the CDN in
# $cdn_pid, and stops both on exit. KV_BENCH_KEEP=1 keeps $work.
cdn_pid="" pid=""
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$cdn_pid" ] && kill -TERM "$cdn_pid" 2>/dev/null && wait "$cdn_pid" 2>/dev/null
  if [ -n "${KV_BENCH_KEEP:-}" ]; then echo "Logs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# wait_for FILE TEXT SECONDS: returns as soon as TEXT is in FILE (tail follows the file through
# inotify: polling with a grep every few milliseconds would take CPU from what is measured);
# fails after SECONDS or when the process in $pid ends first. seen_in is the same without the exit.
seen_in() {
  timeout "$3" grep -m1 -qF -- "$2" < <(tail --pid="$pid" -n +1 -f "$1" 2>/dev/null)
}
wait_for() {
  if ! seen_in "$@"; then
    echo "No \"$2\" in $1:" >&2
    tail -20 "$1" >&2
    exit 1
  fi
}

# start_cdn SITE: serves SITE over HTTPS and writes $work/settings.json pointing kvshell at it.
start_cdn() {
  "$kvctl" demo-cdn --dir "$1" --state-dir "$work/cdn" >"$work/cdn.log" 2>&1 &
  cdn_pid=$!
  pid=$cdn_pid
  wait_for "$work/cdn.log" "cdn: " 30
  pid=""
  local cdn
  cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
  mkdir -p "$work/data" "$work/tmp"
  cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/cdn/demo-cdn-ca.pem", "assetsDir": "$root/assets"}
JSON
}
