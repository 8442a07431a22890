# The test payment gateway (pay-gateway/) on an origin of its own: a second HTTPS server on
# 127.0.0.1 whose certificate is signed by a CA made here, which kvshell can trust only through
# its `extraCaFile` setting. Source it; a fail() defined before is used for errors.

gateway_pid=""
if ! declare -F fail >/dev/null; then
  fail() {
    echo "$*" >&2
    exit 1
  }
fi

# Stops the gateway, if it runs.
stop_gateway() {
  [ -n "$gateway_pid" ] || return 0
  kill -TERM "$gateway_pid" 2>/dev/null || true
  wait "$gateway_pid" 2>/dev/null || true
  gateway_pid=""
}

# make_server_cert DIR: a CA (DIR/ca.pem) made here and a certificate it signs for 127.0.0.1
# (DIR/server.pem, DIR/server.key).
make_server_cert() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=KV test gateway CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null || fail "cannot make the gateway's CA"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null || fail "cannot make the gateway's key"
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" \
    "subjectAltName=IP:127.0.0.1" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null || fail "cannot sign the gateway's certificate"
}

# start_gateway DIR [FOLDER]: makes the CA and the server's certificate in DIR, serves FOLDER
# (default: pay-gateway/) and sets gateway_pid, gateway_url (ending in "/") and gateway_ca (the
# CA's PEM file). The caller ends with stop_gateway.
start_gateway() {
  local dir=$1 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  local folder=${2:-$here/pay-gateway}
  make_server_cert "$dir"
  python3 "$here/https_static.py" "$folder" "$dir/server.pem" "$dir/server.key" \
    >"$dir/url" 2>"$dir/requests.log" &
  gateway_pid=$!
  for _ in $(seq 1 100); do grep -q '^url: ' "$dir/url" && break; sleep 0.1; done
  gateway_url=$(sed -n 's/^url: //p' "$dir/url")
  [ -n "$gateway_url" ] || fail "the gateway did not start: $(cat "$dir/requests.log")"
  gateway_ca="$dir/ca.pem"
}
