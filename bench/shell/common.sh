# Shared by the scripts that run kvshell against the demo CDN under a virtual display.
# Expects $root, $kvctl and $work; keeps the running kvshell (or reference) in $pid and the CDN in
# $cdn_pid, and stops both on exit. KV_BENCH_KEEP=1 keeps $work.
cdn_pid="" pid=""
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$cdn_pid" ] && kill -TERM "$cdn_pid" 2>/dev/null && wait "$cdn_pid" 2>/dev/null
  if [ -n "${KV_BENCH_KEEP:-}" ]; then echo "Logs kept in $work"; else rm -rf "$work"; fi
  if [ -n "${weston_pid:-}" ]; then stop_wayland; fi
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

# PSS in KiB of a process and all its descendants; each process's share goes to $work/pss-<pid>.
pss_tree() {
  local total=0 p one
  : >"$work/pss-$1"
  for p in $(tree_pids "$1"); do
    one=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    echo "    $(cat "/proc/$p/comm" 2>/dev/null) $one KiB" >>"$work/pss-$1"
    total=$((total + one))
  done
  echo "$total"
}

# A process and all its descendants, one id a line.
tree_pids() {
  local p queue=("$1")
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    echo "$p"
    for k in $(cat /proc/"$p"/task/*/children 2>/dev/null || true); do queue+=("$k"); done
  done
}

# CPU time (user + system, ms) that a process and all its descendants have used so far, one
# "<process> <ms>" line per process, the helpers (bwrap, xdg-dbus-proxy) under one name.
cpu_tree() {
  local p tick
  tick=$(getconf CLK_TCK)
  for p in $(tree_pids "$1"); do
    # Fields after the command name, which may hold blanks: utime and stime are the 12th and 13th.
    awk -v t="$tick" -v c="$(cat "/proc/$p/comm" 2>/dev/null)" '{sub(/^.*\) /, ""); print c, ($12 + $13) * 1000 / t}' \
      "/proc/$p/stat" 2>/dev/null || true
  done | awk '{k = ($1 ~ /bwrap|xdg-dbus/) ? "helpers" : $1; s[k] += $2} END {for (k in s) print k, s[k]}'
}

# "<CPU ms> <minor faults> <context switches>" of a process and all its descendants so far, each
# summed over every thread.
usage_tree() {
  local p tick
  tick=$(getconf CLK_TCK)
  for p in $(tree_pids "$1"); do
    awk '{sub(/^.*\) /, ""); print "cpu", $12 + $13; print "faults", $8}' "/proc/$p/stat" 2>/dev/null || true
    cat /proc/"$p"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {print "switches", $2}'
  done | awk -v t="$tick" '{s[$1] += $2} END {printf "%d %d %d\n", s["cpu"] * 1000 / t, s["faults"], s["switches"]}'
}

# Stops the program in $pid.
stop() {
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    # An ended child stays a zombie until waited for.
    state=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null || echo Z)
    [ "$state" != Z ] || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# start_cdn SITE [CA]: serves SITE over HTTPS and writes $work/settings.json pointing kvshell at
# it; kvshell's extra CA file holds the CDN's CA and, when given, the PEM file CA.
start_cdn() {
  "$kvctl" demo-cdn --dir "$1" --state-dir "$work/cdn" >"$work/cdn.log" 2>&1 &
  cdn_pid=$!
  pid=$cdn_pid
  wait_for "$work/cdn.log" "cdn: " 30
  pid=""
  local cdn
  cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
  mkdir -p "$work/data" "$work/tmp"
  cat "$work/cdn/demo-cdn-ca.pem" ${2:+"$2"} >"$work/extra-ca.pem"
  cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/extra-ca.pem", "assetsDir": "$root/assets"}
JSON
}

# serve_bench_site [FILE...]: the bench site with the bench page also as a plain page (/bench.html)
# and the FILEs added to its bundle, served by start_cdn; sets $cdn to the server's address.
serve_bench_site() {
  mkdir -p "$work/site/pages"
  cp -r "$site/." "$work/site/"
  [ $# = 0 ] || cp "$@" "$work/site/sdks/bench/"
  cp "$site/sdks/bench/index.html" "$work/site/pages/bench.html"
  start_cdn "$work/site"
  cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
}
