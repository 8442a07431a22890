#!/usr/bin/env bash
# Notifications in the real window, on a private session bus whose notification server is the
# test's own (it records each Notify call and emits ActionInvoked on request):
#  1. the page shows notification 7 with payload order-42; title, body and urgency reach the
#     server; invoking its default action gives the page LOCAL_NOTIFICATION_TAPPED with id 7 and
#     payload order-42;
#  2. a push message sent with kvctl through a TLS mosquitto reaches the page as
#     FCM_FOREGROUND_MESSAGE, and the apiKey never reaches the log;
#  3. arriving while the window is hidden, that message is also a desktop notification whose tap
#     gives the page FCM_MESSAGE_OPENED_APP with the same message.
set -euo pipefail
kvshell="$1"
kvctl="$2"
server="$3"
site="$4"
assets="$5"

if [ -z "${KV_E2E_INNER:-}" ]; then
  export KV_E2E_INNER=1
  # Wider than the window, so the pointer can rest outside it (no window manager gives focus).
  exec xvfb-run -a -s "-screen 0 1600x900x24 -noreset" dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  # Newest first (kvshell before its broker); a process ended by the signal must not stop the rest.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=push_broker.sh
source "$(dirname "$0")/push_broker.sh"
# shellcheck source=notifications_rig.sh
source "$(dirname "$0")/notifications_rig.sh"
export GSK_RENDERER=cairo
# Nothing else may answer for notifications on this bus.
export GNOTIFICATION_BACKEND=freedesktop

wait_for() {
  for _ in $(seq 1 600); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no \"$2\" in $1"
}

# Notification server, broker (TLS, a password file) and the CDN with the test page.
start_rig "$server" org.freedesktop.Notifications "$site" "$kvctl"

cat >"$work/settings.json" <<JSON
{"dataDir": "$work/data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"], "extraCaFile": "$work/cas.pem",
 "assetsDir": "$assets", "pushBroker": "mqtts://127.0.0.1:$broker_port"}
JSON
xdotool mousemove 1590 890
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
shell_pid=$!
pids+=("$shell_pid")
log="$work/shell.log"

# 1. Local notification and its tap.
wait_for "$log" 'kv-notify shown {"success":true}'
wait_for "$work/notify.log" "summary=[Order ready]"
line=$(grep -F "summary=[Order ready]" "$work/notify.log" | tail -1)
case "$line" in *"body=[Order 42 is ready]"*) ;; *) fail "body: $line" ;; esac
case "$line" in *"urgency=2"*) ;; *) fail "urgency of a max channel: $line" ;; esac
case "$line" in *"actions=[default,"*) ;; *) fail "no default action: $line" ;; esac
id=$(sed -n 's/^notify id=\([0-9]*\) .*/\1/p' <<<"$line")
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.kvshell.TestNotifications.Invoke "$id" default >/dev/null
wait_for "$log" 'kv-notify event {"action":"LOCAL_NOTIFICATION_TAPPED","payload":{"id":7,"actionId":null,"input":null,"payload":"order-42","notificationResponseType":"selectedNotificationAction"}}'
echo "local notification tap: ok"

# 2. Push message.
wait_for "$log" "kv-notify token "
token=$(sed -n 's/.*kv-notify token \([0-9a-f]*\).*/\1/p' "$log" | head -1)
[ ${#token} -eq 32 ] || fail "token: $token"
# The tap brought the window forward; hidden, it is no longer the active one.
hide_window "$shell_pid"
cat >"$work/message.json" <<'JSON'
{"messageId":"sale-1","data":{"sku":"42"},"notification":{"title":"Sale","body":"Everything must go"}}
JSON
"$kvctl" --settings "$work/settings.json" push send --broker "mqtts://127.0.0.1:$broker_port" --project e2e \
  --token "$token" --user e2e-app --password-file "$work/password" "$work/message.json" >"$work/send.log" 2>&1 ||
  fail "kvctl push send"
wait_for "$log" 'kv-notify event {"action":"FCM_FOREGROUND_MESSAGE","payload":{"messageId":"sale-1"'
if grep -qF "e2e-key" "$log"; then fail "the apiKey reached the log"; fi
echo "push message: ok"

# 3. The window was hidden: the message is also a notification, and its tap opens the app.
wait_for "$work/notify.log" "summary=[Sale]"
line=$(grep -F "summary=[Sale]" "$work/notify.log" | tail -1)
case "$line" in *"body=[Everything must go]"*) ;; *) fail "body: $line" ;; esac
case "$line" in *"actions=[default,"*) ;; *) fail "no default action: $line" ;; esac
id=$(sed -n 's/^notify id=\([0-9]*\) .*/\1/p' <<<"$line")
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.kvshell.TestNotifications.Invoke "$id" default >/dev/null
opened='kv-notify event {"action":"FCM_MESSAGE_OPENED_APP","payload":{"messageId":"sale-1","from":null,'
opened+='"category":null,"collapseKey":null,"data":{"sku":"42"},'
opened+='"notification":{"title":"Sale","body":"Everything must go","android":null},"sentTime":'
wait_for "$log" "$opened"
grep -F "$opened" "$log" | grep -qE '"sentTime":[0-9]+,"ttl":null}}$' || fail "sentTime or ttl: $(grep -F "$opened" "$log")"
[ "$(grep -cF '"action":"FCM_MESSAGE_OPENED_APP"' "$log")" -eq 1 ] || fail "more than one opened event"
echo "push notification tap: ok"
