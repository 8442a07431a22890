# Shared by the notification e2e scripts: source it (after push_broker.sh) with $work set and an
# array pids of processes to stop.

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do
    echo "--- $f ---" >&2
    cat "$f" >&2
  done
  exit 1
}

# start_rig SERVER NAME SITE KVCTL: the test notification server (once it owns NAME), a TLS broker
# and the demo CDN serving SITE. Sets cdn and broker_port; $work/cas.pem trusts the CDN and broker.
start_rig() {
  local server=$1 name=$2 site=$3 kvctl=$4
  "$server" >"$work/notify.log" 2>&1 &
  pids+=($!)
  wait_for "$work/notify.log" "owner $name"
  start_push_broker "$work" e2e-app e2e-key
  pids+=("$broker_pid")
  "$kvctl" demo-cdn --dir "$site" --state-dir "$work/cdn" --port 0 >"$work/cdn.log" 2>&1 &
  pids+=($!)
  wait_for "$work/cdn.log" "cdn: "
  cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
  cat "$work/cdn/demo-cdn-ca.pem" "$work/ca.pem" >"$work/cas.pem"
  mkdir -p "$work/tmp"
}

# hide_window PID: unmaps the window of process PID, as a minimised window is; no window manager
# here decides focus, so this is how its window stops being the active one.
hide_window() {
  local win
  win=$(xdotool search --sync --onlyvisible --pid "$1" | head -1)
  xdotool windowunmap --sync "$win"
}
