#!/usr/bin/env bash
# kvshell's web security in the real window, against the test site served by `kvctl demo-cdn` (a
# second HTTPS server on 127.0.0.1 whose CA is the shell's extraCaFile):
#  - a frame of the CDN's origin reaches the bridge neither through parent nor top, cannot script
#    the page, and its own bridge function is refused; nothing it asked for is stored;
#  - an HTML file from /downloaded-files/ in a frame is a document of an opaque origin whose
#    script never runs;
#  - the SDK page fetches JSON from the CDN, which sends no CORS headers, and plays media from the
#    file server (the engine's range requests carry the access cookie);
#  - the file server answers a client without the cookie with 403 and nothing else.
# What happened is read from the page's reports in the shell's log.
set -euo pipefail
kvshell="$1"
kvctl="$2"
site_src="$3"
assets="$4"

source "$(dirname "$0")/lib.sh"
under_display KV_E2E_INNER "$0" "$@"

with_work

fail() {
  echo "FAIL: $*" >&2
  echo "--- shell log ---" >&2
  cat "$work/shell.log" >&2 2>/dev/null || true
  echo "--- cdn log ---" >&2
  cat "$work/cdn.log" >&2 2>/dev/null || true
  exit 1
}

# wait_for TEXT: until TEXT appears in the shell's log (fixed string), for at most 60 s.
wait_for() {
  for _ in $(seq 1 600); do
    grep -qF -- "$1" "$work/shell.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no \"$1\" in the shell's log"
}

# The site with a short tone beside the page (made here: no binary in the sources).
site="$work/site"
cp -r "$site_src" "$site"
python3 - "$site/sdks/guard/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 8000 * 2 * math.pi * 440))) for i in range(8000)))
PY

"$kvctl" demo-cdn --dir "$site" --state-dir "$work/cdn" --port 0 >"$work/cdn.log" 2>&1 &
cdn_pid=$!
for _ in $(seq 1 100); do grep -q '^cdn: ' "$work/cdn.log" && break; sleep 0.1; done
cdn=$(sed -n 's/^cdn: //p' "$work/cdn.log")
[ -n "$cdn" ] || fail "the CDN did not start"

data="$work/data"
mkdir -p "$data/downloaded-files/p1" "$work/tmp"
cat >"$data/downloaded-files/p1/evil.html" <<'HTML'
<!doctype html><title>evil</title>
<script>
  console.log('kv-sec evil ran');
  const m = { action: 'SAVE', namespace: '__global', key: 'stolen-download', payload: 1 };
  try { parent.kvshell.callHandler('AppBridge', m); } catch (e) {}
  window.kvshell.callHandler('AppBridge', m);
</script>
HTML
cat >"$work/settings.json" <<JSON
{"dataDir": "$data", "tempDir": "$work/tmp", "configEndpoints": ["$cdn"],
 "extraCaFile": "$work/cdn/demo-cdn-ca.pem", "assetsDir": "$assets"}
JSON
"$kvshell" --settings "$work/settings.json" --log-stderr >"$work/shell.log" 2>&1 &
shell_pid=$!

wait_for "SDK: kv-sec ready"
for name in parent top read; do wait_for "SDK: kv-sec foreign $name blocked SecurityError"; done
wait_for "SDK: kv-sec foreign own rejected"
wait_for "SDK: kv-sec foreign document SecurityError"
wait_for "SDK: kv-sec download frame opaque"
wait_for "SDK: kv-sec download csp sandbox"
wait_for "SDK: kv-sec json without CORS headers"
wait_for "SDK: kv-sec media playing"
wait_for 'SDK: kv-sec read secret "s3"'
for key in stolen-parent stolen-top stolen-own stolen-download; do wait_for "SDK: kv-sec read $key none"; done
wait_for "SDK: kv-sec done"
if grep -qE "kv-sec (foreign [a-z]+ replied|evil ran)" "$work/shell.log"; then fail "a foreign document reached the bridge"; fi
grep -qF "GET /frames/foreign.html -> 200" "$work/cdn.log" || fail "the foreign frame was not loaded"
echo "frames, fetch and media: ok"

# Without the cookie the file server gives 403 and nothing else; /health stays open.
base=$(grep -o 'Started on https://localhost:[0-9]*' "$work/shell.log" | head -1 | sed 's/Started on //')
port=${base##*:}
bare() { curl -sS -k --noproxy '*' --resolve "localhost:$port:127.0.0.1" "$@"; }
for path in /sdk/guard/index.html /downloaded-files/p1/evil.html /__custom$data/downloaded-files/p1/evil.html \
  /static-sdk-assets/guard/index.html /__global/secret.enc /projects/x /decrypt-audio /nowhere; do
  status=$(bare -o "$work/body" -w '%{http_code}' "$base$path")
  [ "$status" = 403 ] || fail "$path without the cookie answered $status"
  grep -q "evil\|guard" "$work/body" && fail "$path without the cookie carried content"
done
[ "$(bare "$base/health")" = OK ] || fail "/health is not open"
grep -qF "kv_access=" "$work/shell.log" && fail "the access secret reached the log"
echo "file server without the cookie: ok"
