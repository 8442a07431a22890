#!/usr/bin/env bash
# What kvshell's own process holds beyond the bare WebKitGTK page's process, once the page is
# ready: PSS by kind of mapping (heap, malloc arenas, thread stacks, other anonymous memory, the
# program itself, each library), for both programs side by side, in KiB.
# Usage: bench/shell/pss-breakdown.sh [build dir with KV_BUILD_GTK=ON]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/shell/programs.sh" "${1:-}"
start_cdn "$site"

# PSS by kind of mapping of one process: "kind KiB" lines. An anonymous mapping next to an
# inaccessible one of the same reservation is a malloc arena (64 MiB reservations) or a thread
# stack (the guard page below it).
by_kind() {
  python3 - "/proc/$1/smaps" <<'PY'
import os, re, sys
maps, cur = [], None
for line in open(sys.argv[1]):
    m = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)", line)
    if m:
        cur = [int(m[1], 16), int(m[2], 16), m[3], m[4].strip(), 0]
        maps.append(cur)
    elif line.startswith("Pss:") and cur:
        cur[4] = int(line.split()[1])
pss = {}
for i, (start, end, perms, path, p) in enumerate(maps):
    if not p:
        continue
    if path.startswith("["):
        kind = path
    elif path:
        kind = re.sub(r"\.so[.0-9]*$", ".so", os.path.basename(path))
    else:
        prev = maps[i - 1] if i else None
        after = maps[i + 1] if i + 1 < len(maps) else None
        if prev and prev[2] == "---p" and prev[1] == start:
            kind = "thread stacks" if prev[1] - prev[0] <= 64 * 1024 else "malloc arenas"
        elif after and after[2] == "---p" and after[0] == end and (after[1] - start) >= 60 << 20:
            kind = "malloc arenas"
        else:
            kind = "other anonymous"
    pss[kind] = pss.get(kind, 0) + p
for k, v in pss.items():
    print(k, v)
PY
}

snapshot() {
  local name=$1 log=$2 text=$3
  if [ "$name" = kvshell ]; then
    "$kvshell" --settings "$work/settings.json" --log-stderr >"$log" 2>&1 &
  else
    "$bare" "file://$site/sdks/bench/index.html" >"$log" 2>&1 &
  fi
  pid=$!
  wait_for "$log" "$text" 60
  sleep 1.5
  by_kind "$pid" >"$work/$name.kinds"
  awk '/^Pss:/ {print "total", $2}' "/proc/$pid/smaps_rollup" >>"$work/$name.kinds"
  stop
}

# The first start fills the bundle cache.
snapshot kvshell "$work/warm.log" "Bridge ← READY"
snapshot kvshell "$work/kvshell.log" "Bridge ← READY"
snapshot bare "$work/bare.log" "first message"

echo "PSS of the program's own process by kind of mapping, KiB (load: $(cut -d' ' -f1-3 /proc/loadavg))"
python3 - "$work/kvshell.kinds" "$work/bare.kinds" <<'PY'
import sys
def read(p):
    d = {}
    for line in open(p):
        k, v = line.rstrip("\n").rsplit(" ", 1)
        d[k] = d.get(k, 0) + int(v)
    return d
s, b = read(sys.argv[1]), read(sys.argv[2])
rows = sorted(set(s) | set(b), key=lambda k: -(s.get(k, 0) - b.get(k, 0)))
print(f"{'mapping':32} {'kvshell':>9} {'bare':>9} {'diff':>9}")
for k in rows:
    if k == "total": continue
    if max(s.get(k, 0), b.get(k, 0)) < 200: continue
    print(f"{k:32} {s.get(k, 0):9} {b.get(k, 0):9} {s.get(k, 0) - b.get(k, 0):9}")
small_s = sum(v for k, v in s.items() if k != "total" and max(v, b.get(k, 0)) < 200)
small_b = sum(v for k, v in b.items() if k != "total" and max(v, s.get(k, 0)) < 200)
print(f"{'(mappings under 200 KiB)':32} {small_s:9} {small_b:9} {small_s - small_b:9}")
print(f"{'total':32} {s.get('total', 0):9} {b.get('total', 0):9} {s.get('total', 0) - b.get('total', 0):9}")
PY
