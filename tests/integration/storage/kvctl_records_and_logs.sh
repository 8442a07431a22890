#!/usr/bin/env bash
# kvctl records put/get/list/delete round trip, a record file decrypted by the openssl command
# line, and kvctl logs decrypt of a log folder, a day folder, a part file and a logs.zip.
set -euo pipefail
kvctl=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seed="kvctl-test-seed"
printf '{"cipherSeed": "%s", "dataDir": "%s/data", "tempDir": "%s/tmp"}' "$seed" "$work" "$work" >"$work/settings.json"
k() { "$kvctl" --settings "$work/settings.json" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Records.
file=$(echo '{"theme":"dark","n":[1,2]}' | k records put --namespace projects --key p1/settings.ui --etag W/1)
[ "$file" = "$work/data/projects/p1/settings_ui.enc" ] || fail "put printed $file"
got=$(k records get --namespace projects --key p1/settings.ui)
echo "$got" | grep -q '"theme": "dark"' || fail "get: $got"
echo "$got" | grep -q '"etag": "W/1"' || fail "get etag: $got"
[ "$(k records list --namespace projects --path p1)" = "settings_ui" ] || fail "list"

# The record file decrypts with openssl given the key and IV derived from the seed.
hex=$(printf '%s' "$seed" | openssl dgst -sha256 -r | cut -c1-64)
key=$(printf '%s' "${hex:0:32}" | od -An -tx1 | tr -d ' \n')
iv=$(printf '%s' "${hex:32:16}" | od -An -tx1 | tr -d ' \n')
plain=$(openssl enc -d -aes-256-cbc -base64 -A -K "$key" -iv "$iv" -in "$file")
echo "$plain" | grep -q '^{"createdAt":"[0-9T:.Z-]*","updatedAt":"[0-9T:.Z-]*","etag":"W/1","data":{"theme":"dark","n":\[1,2\]}}$' \
  || fail "openssl: $plain"

# Bad input: clear errors and exit codes, nothing written.
set +e
echo 'not json' | k records put --namespace global --key x 2>/dev/null; [ $? -eq 1 ] || fail "bad json exit"
k records get --namespace nowhere --key x 2>/dev/null; [ $? -eq 2 ] || fail "bad namespace exit"
k records get --namespace global --key missing 2>/dev/null; [ $? -eq 1 ] || fail "missing exit"
k records get --namespace global 2>/dev/null; [ $? -eq 2 ] || fail "missing key exit"
echo 'garbage' >"$work/data/__global/bad.enc"
k records get --namespace global --key bad 2>/dev/null; [ $? -eq 1 ] || fail "damaged record exit"
set -e
[ ! -e "$work/data/__global/x.enc" ] || fail "bad json wrote a record"
k records delete --namespace projects --key p1/settings.ui
[ -z "$(k records list --namespace projects --path p1)" ] || fail "delete"
k records --help | grep -q "records get" || fail "help"

# Crypto round trip.
[ "$(printf 'hello ✓' | k crypto encrypt | k crypto decrypt)" = "hello ✓" ] || fail "crypto round trip"

# Logs: two days, two parts, in order; then the same from a zip.
logs="$work/data/k9m2x7f4"
mkdir -p "$logs/250301" "$logs/250302"
printf 'day1 part1\n' | k crypto encrypt | tr -d '\n' >"$logs/250301/a1.bin"
printf 'day1 part2\n' | k crypto encrypt | tr -d '\n' >"$logs/250301/a2.bin"
printf 'day1 part10\n' | k crypto encrypt | tr -d '\n' >"$logs/250301/a10.bin"
printf 'day2 part1\n' | k crypto encrypt | tr -d '\n' >"$logs/250302/a1.bin"
expected=$'day1 part1\nday1 part2\nday1 part10\nday2 part1'
[ "$(k logs decrypt "$logs")" = "$expected" ] || fail "logs folder: $(k logs decrypt "$logs")"
[ "$(k logs decrypt "$logs/250302")" = "day2 part1" ] || fail "day folder"
[ "$(k logs decrypt "$logs/250301/a2.bin")" = "day1 part2" ] || fail "part file"
(cd "$logs" && zip -qr "$work/logs.zip" .)
[ "$(k logs decrypt "$work/logs.zip")" = "$expected" ] || fail "zip"
set +e
k logs decrypt "$work/none" 2>/dev/null; [ $? -eq 1 ] || fail "missing path exit"
set -e
echo OK
