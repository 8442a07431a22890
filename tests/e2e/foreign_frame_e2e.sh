#!/usr/bin/env bash
# A frame of another host inside an SDK page, as an advertisement would be, in the real window:
#  - it reads nothing through the shell's file server (SDK files, stored files, any file by path,
#    the server's private key) by fetch, XHR or image, while the SDK page itself still reads them;
#  - it cannot read a server of a third origin that sends no CORS headers, which the page can;
#  - its clipboard read after a click is refused, and no other permission is granted to it;
#  - once the SDK page has navigated itself to another site, the progress events of a download it
#    started (with a token in their meta) reach nobody there.
# The CDN (`kvctl demo-cdn`, 127.0.0.1, its CA the shell's extraCaFile) serves the foreign pages.
set -euo pipefail
kvshell="$1"
kvctl="$2"
site_src="$3"
assets="$4"

source "$(dirname "$0")/lib.sh"
under_display KV_E2E_INNER "$0" "$@"

with_work
other_pid=""
trap 'kill "$other_pid" 2>/dev/null || true; stop_work' EXIT

fail() { fail_with_logs "$*"; }
log_has() { wait_for "$work/shell.log" "$1"; }

data="$work/data"
mkdir -p "$data/projects/p1" "$work/tmp" "$work/home"
echo "kv-ff-project note" >"$data/projects/p1/note.txt"
echo "kv-ff-user-secret" >"$work/home/id_rsa"

# A server of a third origin (127.0.0.1 on another port, with the CDN's certificate once the CDN
# has made it): a secret that it sends without CORS headers, and a small file sent slowly, so that
# a download outlives the page that started it.
cat >"$work/other.py" <<'PY'
import http.server, os, ssl, sys, time
class Other(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/secret.json":
            body = b'{"note": "kv-ff-other-secret"}'
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Length", "40")
        self.end_headers()
        for _ in range(40):
            self.wfile.write(b"x"); self.wfile.flush(); time.sleep(0.1)
        open(sys.argv[2], "w").write("sent\n")
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Other)
open(sys.argv[1], "w").write(str(server.server_address[1]))
key = sys.argv[3] + "/localhost-key.pem"
while not os.path.exists(key): time.sleep(0.1)
time.sleep(0.2)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(sys.argv[3] + "/localhost-certificate.pem", key)
server.socket = tls.wrap_socket(server.socket, server_side=True)
server.serve_forever()
PY
python3 "$work/other.py" "$work/other.port" "$work/slow.done" "$work/cdn/tls" >"$work/other.log" 2>&1 &
other_pid=$!
for _ in $(seq 1 50); do [ -s "$work/other.port" ] && break; sleep 0.1; done
[ -s "$work/other.port" ] || fail "the third server did not start: $(cat "$work/other.log")"
other="https://127.0.0.1:$(cat "$work/other.port")"

# The paths the frame goes for; the key is the one the shell makes in its data folder.
targets=$(printf '{"sdk":"/sdk/host/index.html","project":"/projects/p1/note.txt","custom":"/__custom%s","key":"/__custom%s"}' \
  "$work/home/id_rsa" "$data/tls/localhost-key.pem" | base64 -w0)
site="$work/site"
cp -r "$site_src" "$site"
sed -i -e "s|{{TARGETS}}|$targets|" -e "s|{{OTHER}}|$other/secret.json|g" -e "s|{{SLOW}}|$other/file|" \
  -e "s|{{DEST}}|$work/download.bin|" "$site/sdks/host/index.html"

start_cdn "$site"

cat >"$work/settings.json" <<JSON
{"dataDir": "$data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/cdn/demo-cdn-ca.pem", "assetsDir": "$assets"}
JSON
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
shell_pid=$!

for name in sdk project custom key; do log_has "SDK: kv-ff own $name 200"; done
for name in sdk project custom key other; do log_has "SDK: kv-ff thief $name fetch"; done
if grep -E "kv-ff thief .*(READ|loaded)" "$work/shell.log"; then fail "the foreign frame read through the file server"; fi
grep -qE "GET /frames/thief.html[^ ]* -> 200" "$work/cdn.log" || fail "the foreign frame was not loaded"
# Its image, media and frame loads reach the server, which refuses them.
grep -qF "Refused a request of another site: /__custom$work/home/id_rsa" "$work/shell.log" ||
  fail "the file server did not refuse the foreign frame's loads"
echo "file server from a foreign frame: nothing read"

log_has "SDK: kv-ff thief ready for a click"
log_has "Loading overlay faded out"
window=$(xdotool search --sync --onlyvisible --class kvshell | head -1)
xdotool mousemove --window "$window" 200 150 click 1
log_has "SDK: kv-ff thief done"
grep -F "SDK: kv-ff thief clipboard" "$work/shell.log" | grep -qF "NotAllowedError" ||
  fail "the foreign frame's clipboard read was not refused"
# The engine keeps the other kinds it asks about (location, notifications, camera and microphone,
# device names, protected media, pointer lock) from frames of other sites: none reaches the view.
grep -E "Granted Web" "$work/shell.log" && fail "a permission reached the view for the foreign frame"
echo "clipboard from a foreign frame: refused; no other permission asked for it"

log_has "SDK: kv-ff own other 200 true"
echo "a server without CORS headers: read by the page, not by the frame"
log_has "SDK: kv-ff progress seen"
log_has "SDK: kv-ff landing ready"
for _ in $(seq 1 100); do [ -f "$work/slow.done" ] && break; sleep 0.1; done
[ -f "$work/slow.done" ] || fail "the slow download did not end"
sleep 1  # the last progress event and the reply follow the last byte
if grep -F "kv-ff leaked" "$work/shell.log"; then fail "the shell's events reached another site"; fi
echo "events after navigating away: none delivered"
grep -F "kv-ff thief" "$work/shell.log" | sed 's/.*SDK: /  /'
