#!/usr/bin/env bash
# A push notification whose tap starts KV Shell: the desktop shell here is the test notification
# server speaking org.gtk.Notifications. A first run shows the notification of a message that
# arrived while its window was hidden and exits; activating the notification then starts
# kvshell over D-Bus (as the installed service does) and the page's GET_INITIAL_FCM_MESSAGE
# returns that message, once.
set -euo pipefail
kvshell="$1"
kvctl="$2"
server="$3"
site="$4"
assets="$5"

# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
if [ -z "${KV_E2E_INNER:-}" ]; then
  # The default data and state folders and the bus's service folder of this run; the bus reads
  # the latter when it starts, so it is set before.
  XDG_DATA_HOME=$(mktemp -d)
  export XDG_DATA_HOME XDG_STATE_HOME=$XDG_DATA_HOME/state
fi
under_display KV_E2E_INNER "$0" "$@"

work=$(mktemp -d)
pids=()
cleanup() {
  # The started service first, then the rest newest first.
  if [ -s "$work/activated.pid" ]; then kill -TERM "$(cat "$work/activated.pid")" 2>/dev/null || true; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null || true
  done
  if [ -s "$work/activated.pid" ]; then
    for _ in $(seq 1 100); do kill -0 "$(cat "$work/activated.pid")" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$(cat "$work/activated.pid")" 2>/dev/null || true
  fi
  rm -rf "$work" "$XDG_DATA_HOME"
}
trap cleanup EXIT
# shellcheck source=push_broker.sh
source "$(dirname "$0")/push_broker.sh"
# shellcheck source=notifications_rig.sh
source "$(dirname "$0")/notifications_rig.sh"
export GSK_RENDERER=cairo
# Notifications go through org.gtk.Notifications, which can start the application.
export GNOTIFICATION_BACKEND=gtk

# Notification server, broker (TLS, a password file) and the CDN with the test page.
start_rig "$server" org.gtk.Notifications "$site" "$kvctl"

# No dataDir: both runs are the default instance, whose application id the service owns.
cat >"$work/settings.json" <<JSON
{"tempDir": "$work/tmp", "configEndpoints": ["$cdn"], "extraCaFile": "$work/cas.pem",
 "assetsDir": "$assets", "pushBroker": "mqtts://127.0.0.1:$broker_port"}
JSON

# First run: the message arrives while the window is hidden.
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for "$work/first.log" 'kv-notify initial {"success":true,"message":null}'
wait_for "$work/first.log" "kv-notify token "
token=$(sed -n 's/.*kv-notify token \([0-9a-f]*\).*/\1/p' "$work/first.log" | head -1)
cat >"$work/message.json" <<'JSON'
{"messageId":"launch-1","collapseKey":"stock","data":{"sku":"7"},"notification":{"title":"Back in stock","body":"Size 42"}}
JSON
hide_window "$first"
"$kvctl" --settings "$work/settings.json" push send --broker "mqtts://127.0.0.1:$broker_port" --project e2e \
  --token "$token" --user e2e-app --password-file "$work/password" "$work/message.json" >"$work/send.log" 2>&1 ||
  fail "kvctl push send"
wait_for "$work/notify.log" "title=[Back in stock]"
line=$(grep -F "title=[Back in stock]" "$work/notify.log" | tail -1)
case "$line" in *"body=[Size 42]"*"default=[app.notification-tapped]"*) ;; *) fail "notification: $line" ;; esac
app=$(sed -n 's/^gtk-notify app=\[\([^]]*\)\].*/\1/p' <<<"$line")
id=$(sed -n 's/.* id=\[\([^]]*\)\].*/\1/p' <<<"$line")
kill -TERM "$first"
wait "$first" || true

# The bus starts kvshell as the installed service file does, here with this run's settings.
cat >"$work/activated.sh" <<SH
#!/bin/sh
echo \$\$ >"$work/activated.pid"
export GSK_RENDERER=cairo GNOTIFICATION_BACKEND=gtk
exec "$kvshell" --gapplication-service --settings "$work/settings.json" --log-stderr >"$work/activated.log" 2>&1
SH
chmod +x "$work/activated.sh"
mkdir -p "$XDG_DATA_HOME/dbus-1/services"
printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$app" "$work/activated.sh" >"$XDG_DATA_HOME/dbus-1/services/$app.service"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.ReloadConfig >/dev/null

# The user activates the notification while KV Shell is not running.
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.kvshell.TestNotifications.Activate "$id" >/dev/null
wait_for "$work/notify.log" "activated id=$id"
grep -qF "activated id=$id ok" "$work/notify.log" || fail "activation: $(grep -F "activated id=$id" "$work/notify.log")"
expected='kv-notify initial {"success":true,"message":{"messageId":"launch-1","from":null,"category":null,'
expected+='"collapseKey":"stock","data":{"sku":"7"},'
expected+='"notification":{"title":"Back in stock","body":"Size 42","android":null},"sentTime":'
wait_for "$work/activated.log" "$expected"
grep -F "$expected" "$work/activated.log" | grep -qE '"sentTime":[0-9]+,"ttl":null}}$' ||
  fail "sentTime or ttl: $(grep -F "$expected" "$work/activated.log")"
wait_for "$work/activated.log" 'kv-notify initial again {"success":true,"message":null}'
echo "push notification started the shell: ok"
