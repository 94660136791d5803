#!/usr/bin/env bash
# lwWebSocket against the Node ws client, one after the other on the same sandbox echo server
# (ws, loopback, no pings of its own): 10,000 text messages sent one at a time, each waiting
# for its echo. Target: lwWebSocket's mean round trip <= 1.0 x the Node client's.
#
#   bench/ws/run.sh                 expects build/default and bench/ws/node_modules (npm ci)
#   BUILD_DIR=build/x COUNT=20000 bench/ws/run.sh
#
# Prints both means and the ratio; exits 1 when the target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$top/build/default}
[[ $build = /* ]] || build=$top/$build
bench=$build/bench/ws/lwws_bench
count=${COUNT:-10000}
warmup=200
python=/usr/bin/python3

[ -x "$bench" ] || { echo "run.sh: no $bench; build first (./dev build)" >&2; exit 1; }
[ -d "$here/node_modules/ws" ] || (cd "$here" && npm ci --no-audit --no-fund >/dev/null)

work=$(mktemp -d "${TMPDIR:-/tmp}/lwws-bench.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$python" "$top/sandbox/echo-server.py" --tls-port -1 --ping-interval 0 --ready-file "$work/ready" \
  >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
[ -s "$work/ready" ] || { cat "$work/server.out" >&2; echo "run.sh: the echo server did not start" >&2; exit 1; }
port=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$work/ready")
url=ws://127.0.0.1:$port/echo

ours=$("$bench" "$url" "$count" "$warmup")
node=$(node "$here/ws_client.js" "$url" "$count" "$warmup")
echo "$ours"
echo "$node"
mean() { sed -E 's/.*mean ([0-9.]+) us/\1/' <<<"$1"; }
"$python" - "$(mean "$ours")" "$(mean "$node")" <<'PY'
import sys
ours, node = float(sys.argv[1]), float(sys.argv[2])
ratio = ours / node
print("ratio lwWebSocket / node ws: %.2fx (target <= 1.0x)" % ratio)
sys.exit(0 if ratio <= 1.0 else 1)
PY
