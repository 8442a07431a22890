# Shared by the end-to-end scripts: source it, define fail(), then use these.

# under_display FLAG "$0" "$@": the first time, runs the script again under a virtual display and a
# private session bus, with FLAG set so that the second run goes on. The server does not reset when
# its last client leaves: a program started right after another ended would find no display.
under_display() {
  local flag=$1
  shift
  if [ -z "${!flag:-}" ]; then
    export "$flag=1"
    exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- "$@"
  fi
}

# wait_for FILE TEXT: until TEXT appears in FILE (fixed string), for at most 90 s of real time.
wait_for() {
  for _ in $(seq 1 900); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no \"$2\" in $1"
}

# wait_count FILE TEXT COUNT: until TEXT appears COUNT times in FILE, for at most 90 s of real time.
wait_count() {
  for _ in $(seq 1 900); do
    [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
    sleep 0.1
  done
  fail "\"$2\" not $3 times in $1"
}

# with_work: a private folder $work and the two programs most scripts start, $cdn_pid and
# $shell_pid, stopped and removed when the script ends.
with_work() {
  work=$(mktemp -d)
  cdn_pid=""
  shell_pid=""
  trap stop_work EXIT
  export GSK_RENDERER=cairo
}
stop_work() {
  [ -n "$shell_pid" ] && kill -TERM "$shell_pid" 2>/dev/null && wait "$shell_pid" 2>/dev/null
  [ -n "$cdn_pid" ] && kill -TERM "$cdn_pid" 2>/dev/null && wait "$cdn_pid" 2>/dev/null
  rm -rf "$work"
}

# start_site_and_shell SITE: serves SITE with `kvctl demo-cdn` ($cdn, $cdn_pid), then starts
# kvshell against it with its folders in $work ($shell_pid), logging to $work/shell.log. Needs
# $kvctl, $kvshell and $assets, and with_work before.
start_site_and_shell() {
  "$kvctl" demo-cdn --dir "$1" --state-dir "$work/cdn" --port 0 >"$work/cdn.log" 2>&1 &
  cdn_pid=$!
  wait_for "$work/cdn.log" "cdn: "
  cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
  mkdir -p "$work/tmp"
  cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/cdn/demo-cdn-ca.pem", "assetsDir": "$assets"}
JSON
  "$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
  shell_pid=$!
}
