# Shared by the push tests and benchmark: source it, define fail(), then call start_push_broker.

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_push_broker DIR USER PASSWORD: a mosquitto on a free port of 127.0.0.1 with TLS (a CA of
# this run in DIR/ca.pem) and a password file holding USER, whose password goes to DIR/password.
# Sets broker_port and broker_pid; the caller stops the broker.
start_push_broker() {
  local dir=$1 user=$2 password=$3
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=kv-push-test-ca \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
    -keyout "$dir/broker.key" -out "$dir/broker.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$dir/san.ext"
  openssl x509 -req -in "$dir/broker.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 1 \
    -extfile "$dir/san.ext" -out "$dir/broker.pem" 2>/dev/null
  mosquitto_passwd -b -c "$dir/passwords" "$user" "$password"
  printf '%s\n' "$password" >"$dir/password"
  broker_port=$(free_port)
  cat >"$dir/mosquitto.conf" <<CONF
user $(id -un)
allow_anonymous false
password_file $dir/passwords
log_dest file $dir/broker.log
listener $broker_port 127.0.0.1
certfile $dir/broker.pem
keyfile $dir/broker.key
CONF
  mosquitto -c "$dir/mosquitto.conf" &
  broker_pid=$!
  for _ in $(seq 1 100); do
    grep -q "mosquitto version .* running" "$dir/broker.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the broker did not start"
}
