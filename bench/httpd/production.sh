#!/usr/bin/env bash
# lwhttpd behind a balancer and under rotation, with wrk on loopback:
#   proxy-v2   GET /prg/checkout through haproxy (mode tcp) with send-proxy-v2 to an lwhttpd
#              --proxy-protocol, beside the same haproxy frontend without it to a plain lwhttpd,
#              in the same run; keep-alive and Connection: close.
#              Target: with the header, at least 0.95 x the rate without it.
#   reload     HTTPS GET /style.css under wrk while lwhttpd gets SIGHUP every RELOAD_EVERY
#              seconds (the certificate files swapped between two certificates each time).
#              Target: no socket error and no non-2xx answer.
#
#   bench/httpd/production.sh          BUILD_DIR=... WORKERS=4 DURATION=10s CONNECTIONS=64 THREADS=4
#
# Prints wrk's output, the load average before and after, and a table; exits 1 when a target is
# missed. Needs haproxy, wrk, openssl (./dev installs them).
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/default}
[[ $build = /* ]] || build=$top/$build
httpd=$build/platform/httpd/lwhttpd
plugin=$build/platform/net/tests/liblwtestplugin.so
workers=${WORKERS:-4}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
reload_every=${RELOAD_EVERY:-0.5}
python=/usr/bin/python3

script=production.sh
. "$top/bench/httpd/common.sh"
require_files "$httpd" "$plugin"
require_tools /usr/sbin/haproxy wrk openssl

work=$(mktemp -d "${TMPDIR:-/tmp}/lwhttpd-production.XXXXXX")
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port_of() { "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$1"; }
# Sets started_port and started_pid (not in a subshell, so that cleanup knows the pid).
start_httpd() {  # name, extra flags...
  local name=$1
  shift
  "$httpd" --root "$work/www" --listen 127.0.0.1:0 --plugin "$plugin" --workers "$workers" \
    --io-threads "$workers" --access-log /dev/null --ready-file "$work/$name.json" "$@" \
    >"$work/$name.out" 2>&1 &
  started_pid=$!
  pids="$pids $started_pid"
  wait_for_file "$work/$name.json" "$started_pid" || { cat "$work/$name.out" >&2; exit 1; }
  started_port=$(port_of "$work/$name.json")
}

mkdir -p "$work/www"
cp "$top/sandbox/www/style.css" "$work/www/"
start_httpd plain
plain=$started_port
start_httpd proxied --proxy-protocol --trusted-proxy 127.0.0.1
proxied=$started_port

front_plain=$(free_port)
front_proxied=$(free_port)
cat >"$work/haproxy.cfg" <<CFG
global
  maxconn 4096
  nbthread $workers
defaults
  mode tcp
  timeout connect 2s
  timeout client 30s
  timeout server 30s
listen plain
  bind 127.0.0.1:$front_plain
  server s 127.0.0.1:$plain
listen proxied
  bind 127.0.0.1:$front_proxied
  server s 127.0.0.1:$proxied send-proxy-v2
CFG
/usr/sbin/haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1 &
pids="$pids $!"
for port in $front_plain $front_proxied; do
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
rate() {  # url, extra wrk args...: requests per second
  local url=$1
  shift
  wrk -t"$threads" -c"$connections" -d2s "$@" "$url" >/dev/null  # warm-up
  wrk -t"$threads" -c"$connections" -d"$duration" "$@" "$url" | tee "$work/wrk.out" >&2
  awk '/Requests\/sec/ {print int($2)}' "$work/wrk.out"
}
rows=()
missed=0
for mode in keepalive close; do
  args=()
  [ "$mode" = close ] && args=(-H "Connection: close")
  without=$(rate "http://127.0.0.1:$front_plain/prg/checkout" "${args[@]}")
  with=$(rate "http://127.0.0.1:$front_proxied/prg/checkout" "${args[@]}")
  ratio=$("$python" -c "print('%.2f' % ($with / max(1, $without)))")
  ok=$("$python" -c "print('yes' if $with >= 0.95 * $without else 'no')")
  [ "$ok" = yes ] || missed=1
  rows+=("| proxy-v2 checkout $mode | $with | $without | ${ratio}x | >= 0.95x | $ok |")
done

# The reload under load: two certificates, swapped in turn, SIGHUP after each swap.
"$python" "$top/sandbox/certs.py" --cert-dir "$work/certs-a" --quiet
"$python" "$top/sandbox/certs.py" --cert-dir "$work/certs-b" --quiet
cp "$work/certs-a/server.pem" "$work/tls.pem"
cp "$work/certs-a/server.key" "$work/tls.key"
start_httpd tls --tls-cert "$work/tls.pem" --tls-key "$work/tls.key"
https=$started_port
https_pid=$started_pid
(
  turn=0
  while kill -0 "$https_pid" 2>/dev/null; do
    sleep "$reload_every"
    set=$([ $((turn % 2)) = 0 ] && echo b || echo a)
    cp "$work/certs-$set/server.key" "$work/tls.key.new" && cp "$work/certs-$set/server.pem" "$work/tls.pem.new"
    mv "$work/tls.key.new" "$work/tls.key" && mv "$work/tls.pem.new" "$work/tls.pem"
    kill -HUP "$https_pid" 2>/dev/null || true
    turn=$((turn + 1))
  done
) &
reloader=$!
wrk -t"$threads" -c"$connections" -d"$duration" "https://127.0.0.1:$https/style.css" | tee "$work/wrk.out" >&2
kill "$reloader" 2>/dev/null || true
wait "$reloader" 2>/dev/null || true
reloads=$(grep -c "reloaded the TLS certificate" "$work/tls.out" || true)
refused=$(grep -c "reload refused" "$work/tls.out" || true)
requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$work/wrk.out")
non2xx=$(awk '/Non-2xx/ {print $5}' "$work/wrk.out")
errors=${errors:-0}
non2xx=${non2xx:-0}
ok=$([ "$errors" = 0 ] && [ "$non2xx" = 0 ] && echo yes || echo no)
[ "$ok" = yes ] || missed=1
rows+=("| reload under load | $requests requests, $reloads reloads ($refused refused) | errors $errors, non-2xx $non2xx | | none lost | $ok |")

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| run | with | without | ratio | target | met |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
exit "$missed"
