#!/usr/bin/env bash
# lwhttpd's /prg/echo (the sandbox chat-room plug-in) beside the Node ws server, one after the
# other, both on loopback without compression, measured by the same Node ws clients:
#   - 1 client, 10,000 text messages one at a time, each after the echo of the one before;
#   - 64 clients at once, each the same (10,000 each unless COUNT64 says otherwise).
# Target: lwhttpd's messages per second >= 1.0 x the Node server's, in both rows.
#
#   bench/ws/echo.sh                     expects build/default and bench/ws/node_modules (npm ci)
#   BUILD_DIR=build/x COUNT=20000 COUNT64=2000 IO_THREADS=4 bench/ws/echo.sh
#
# Prints each figure, the ratios and the load average; exits 1 when a target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$top/build/default}
[[ $build = /* ]] || build=$top/$build
lwhttpd=$build/platform/httpd/lwhttpd
plugin=$build/sandbox/chatroom/libchatroom.so
count=${COUNT:-10000}
count64=${COUNT64:-10000}
io_threads=${IO_THREADS:-4}
warmup=200
python=/usr/bin/python3

[ -x "$lwhttpd" ] && [ -f "$plugin" ] || { echo "echo.sh: no $lwhttpd or $plugin; build first (./dev build)" >&2; exit 1; }
[ -d "$here/node_modules/ws" ] || (cd "$here" && npm ci --no-audit --no-fund >/dev/null)

work=$(mktemp -d "${TMPDIR:-/tmp}/lwws-echo.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port_of() { "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$1"; }
wait_ready() {
  for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.05; done
  cat "$work"/*.out >&2
  echo "echo.sh: a server did not start" >&2
  exit 1
}

mkdir -p "$work/www"
printf 'compression = off\n' >"$work/chat.settings"
"$lwhttpd" --root "$work/www" --listen 127.0.0.1:0 --io-threads "$io_threads" --plugin "$plugin" \
  --settings "$work/chat.settings" --ready-file "$work/lwhttpd.ready" >/dev/null 2>"$work/lwhttpd.out" &
pids+=($!)
node "$here/ws_echo_server.js" --ready-file "$work/node.ready" >"$work/node.out" 2>&1 &
pids+=($!)
wait_ready "$work/lwhttpd.ready"
wait_ready "$work/node.ready"
ours=ws://127.0.0.1:$(port_of "$work/lwhttpd.ready")/prg/echo
theirs=ws://127.0.0.1:$(port_of "$work/node.ready")/

rate() { sed -E 's/.* ([0-9]+) messages\/s/\1/' <<<"$1"; }
status=0
for clients in 1 64; do
  n=$count; [ "$clients" -eq 1 ] || n=$count64
  lw=$(node "$here/ws_echo_clients.js" "$ours" "$n" "$warmup" "$clients")
  nd=$(node "$here/ws_echo_clients.js" "$theirs" "$n" "$warmup" "$clients")
  echo "lwhttpd /prg/echo: $lw"
  echo "node ws server:    $nd"
  "$python" - "$(rate "$lw")" "$(rate "$nd")" "$clients" <<'PY' || status=1
import sys
ours, node, clients = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
ratio = ours / node
print("%s client(s): lwhttpd / node ws server = %.2fx (target >= 1.0x)" % (clients, ratio))
sys.exit(0 if ratio >= 1.0 else 1)
PY
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
exit "$status"
