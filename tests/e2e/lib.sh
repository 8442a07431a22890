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

# record_opened DIR TYPE...: for this session only, the desktop's default handler of each MIME
# type (x-scheme-handler/<scheme> for addresses) is a recorder that appends what it was given to
# DIR/opened.txt, and the TLS variables it was started with to DIR/opened-env.txt. Sets
# XDG_DATA_HOME and XDG_CONFIG_HOME below DIR.
record_opened() {
  local dir=$1 type
  shift
  export XDG_DATA_HOME="$dir/xdg-data" XDG_CONFIG_HOME="$dir/xdg-config"
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  {
    # The environment first: a test that sees the address reads a complete record.
    printf '#!/bin/sh\nenv | grep "^GIO_USE_TLS=\\|^GIO_EXTRA_MODULES=\\|^KV_EXTRA_CA_FILE=" >>"%s/opened-env.txt"\n' "$dir"
    printf 'printf "%%s\\n" "$1" >>"%s/opened.txt"\n' "$dir"
  } >"$dir/open-url"
  chmod +x "$dir/open-url"
  {
    printf '[Desktop Entry]\nType=Application\nName=kv e2e address recorder\nExec=%s/open-url %%u\n' "$dir"
    printf 'MimeType=%s;\nNoDisplay=true\n' "$(IFS=';'; echo "$*")"
  } >"$XDG_DATA_HOME/applications/kv-e2e-url.desktop"
  {
    echo "[Default Applications]"
    for type in "$@"; do echo "$type=kv-e2e-url.desktop"; done
  } >"$XDG_CONFIG_HOME/mimeapps.list"
}

# start_cdn SITE: serves the folder SITE with `kvctl demo-cdn` (its state in $work/cdn); sets
# cdn_pid and cdn, the CDN's address. Needs $kvctl, $work and fail().
start_cdn() {
  "$kvctl" demo-cdn --dir "$1" --state-dir "$work/cdn" --port 0 >"$work/cdn.log" 2>&1 &
  cdn_pid=$!
  for _ in $(seq 1 300); do grep -q '^cdn: ' "$work/cdn.log" && break; sleep 0.1; done
  cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
  [ -n "$cdn" ] || fail "the CDN did not start: $(cat "$work/cdn.log")"
}

# under_wayland FLAG "$0" "$@": like under_display, on a headless weston of the script's own
# (its own runtime folder, 1280x800 unless KV_WESTON_SIZE=WxH says otherwise, KV_WESTON_ARGS for
# more options) and a private session bus. The toolkit's default renderer is left alone: that is
# what a Wayland desktop runs. Call stop_wayland when the script ends.
under_wayland() {
  local flag=$1
  shift
  if [ -z "${!flag:-}" ]; then
    export "$flag=1"
    exec dbus-run-session -- "$@"
  fi
  local size=${KV_WESTON_SIZE:-1280x800}
  wayland_dir=$(mktemp -d)
  chmod 700 "$wayland_dir"
  # shellcheck disable=SC2086 # KV_WESTON_ARGS is a list of options
  XDG_RUNTIME_DIR="$wayland_dir" weston --backend=headless-backend.so --socket=kv-wayland --idle-time=0 \
    --width="${size%x*}" --height="${size#*x}" ${KV_WESTON_ARGS:-} >"$wayland_dir/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 1 100); do
    [ -S "$wayland_dir/kv-wayland" ] && break
    sleep 0.1
  done
  if [ ! -S "$wayland_dir/kv-wayland" ]; then
    cat "$wayland_dir/weston.log" >&2
    echo "FAIL: weston did not start" >&2
    exit 1
  fi
  export XDG_RUNTIME_DIR="$wayland_dir" WAYLAND_DISPLAY=kv-wayland GDK_BACKEND=wayland
  unset DISPLAY GSK_RENDERER
}
stop_wayland() {
  [ -n "${weston_pid:-}" ] && kill -TERM "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  [ -n "${wayland_dir:-}" ] && rm -rf "$wayland_dir"
  return 0
}

# serve_site KVCTL SITE ASSETS: `kvctl demo-cdn` serving SITE in the background ($cdn_pid; its
# address in $cdn) and $work/settings.json pointing kvshell at it, its folders in $work.
serve_site() {
  "$1" demo-cdn --dir "$2" --state-dir "$work/cdn" --port 0 >"$work/cdn.log" 2>&1 &
  cdn_pid=$!
  wait_for "$work/cdn.log" "cdn: "
  cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
  mkdir -p "$work/tmp"
  cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/cdn/demo-cdn-ca.pem", "assetsDir": "$3"}
JSON
}

# start_site_and_shell SITE: serves SITE with `kvctl demo-cdn` ($cdn, $cdn_pid), then starts
# kvshell against it with its folders in $work ($shell_pid), logging to $work/shell.log. Needs
# $kvctl, $kvshell and $assets, and with_work before.
start_site_and_shell() {
  serve_site "$kvctl" "$1" "$assets"
  "$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
  shell_pid=$!
}

# fail_with_logs MESSAGE [LOG...]: MESSAGE, then the end of every log in $work (and of each LOG).
fail_with_logs() {
  echo "FAIL: $1" >&2
  shift
  for f in "$work"/*.log "$@"; do
    [ -e "$f" ] && { echo "--- $f ---" >&2; tail -n 60 "$f" >&2; }
  done
  exit 1
}

# page_size LOG WHAT: "INNER SCREEN DPR" from the display test page's report WHAT.
page_size() {
  sed -n "s/.*SDK: kv-e2e $2 inner=\([0-9x]*\) screen=\([0-9x]*\) dpr=\([0-9.]*\).*/\1 \2 \3/p" "$1" | head -1
}

# check_page_sizes LOG WINDOW SCREEN [DPR]: the display test page measured WINDOW (WxH) in the
# window, exactly SCREEN in full screen, the window's size again after it, and DPR (default 1).
check_page_sizes() {
  local window screen dpr full restored
  read -r window screen dpr <<<"$(page_size "$1" window)"
  read -r full _ _ <<<"$(page_size "$1" full)"
  read -r restored _ _ <<<"$(page_size "$1" restored)"
  [ "$dpr" = "${4:-1}" ] || fail "devicePixelRatio is $dpr, not ${4:-1}"
  [ "$screen" = "$3" ] || fail "the page sees a screen of $screen, not $3"
  [ "$window" = "$2" ] || fail "in the window the page is $window, not $2"
  [ "$full" = "$screen" ] || fail "in full screen the page is $full on a $screen screen"
  [ "$restored" = "$window" ] || fail "out of full screen the page is $restored, the window was $window"
  echo "window $window, full screen $full on $screen, back to $restored, devicePixelRatio $dpr: ok"
}
