#!/usr/bin/env bash
# lwhttpd against nginx, in one run, with wrk on loopback:
#   lwhttpd   GET /prg/checkout, answered by a plug-in's entry point
#   nginx     GET /prg/checkout, the same bytes served as a static file
# Targets: lwhttpd's requests per second >= 0.8 x nginx's, its p99 latency <= 2 x nginx's.
#
#   bench/httpd/run.sh                 the test plug-in's stand-in page (built in build/default)
#   PLUGIN=build/default/webcheckout/libwebcheckout.so SETTINGS=sandbox/webcheckout.settings \
#     bench/httpd/run.sh               the real order form
#   BUILD_DIR=... WORKERS=4 DURATION=10s CONNECTIONS=64 THREADS=4 bench/httpd/run.sh
#
# Both servers get the same number of workers (lwhttpd threads, nginx processes). Prints wrk's
# output, then a table; exits 1 when a target is missed.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/default}
[[ $build = /* ]] || build=$top/$build
httpd=$build/platform/httpd/lwhttpd
plugin=${PLUGIN:-$build/platform/net/tests/liblwtestplugin.so}
settings=${SETTINGS:-}
workers=${WORKERS:-4}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
python=/usr/bin/python3

for file in "$httpd" "$plugin"; do
  [ -e "$file" ] || { echo "run.sh: no $file; build first (cmake --build --preset default)" >&2; exit 1; }
done
for tool in /usr/sbin/nginx wrk curl; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (./dev installs wrk)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lwhttpd-bench.XXXXXX")
chmod 755 "$work"  # nginx's workers run as another user
httpd_pid=""
nginx_pid=""
cleanup() {
  for pid in $httpd_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT


wait_for_file() {  # file, pid
  for _ in $(seq 400); do
    [ -s "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# lwhttpd, its access log (one line per request) to /dev/null.
mkdir -p "$work/www" "$work/nginx-root/prg" "$work/tmp"
cp "$top/sandbox/www/style.css" "$work/www/"
plugin_arguments=(--plugin "$plugin")
[ -n "$settings" ] && plugin_arguments+=(--settings "$settings")
"$httpd" --root "$work/www" --listen 127.0.0.1:0 --workers "$workers" --io-threads "$workers" "${plugin_arguments[@]}" \
  --ready-file "$work/httpd.ready" >/dev/null 2>"$work/httpd.err" &
httpd_pid=$!
wait_for_file "$work/httpd.ready" "$httpd_pid" || { cat "$work/httpd.err" >&2; echo "run.sh: lwhttpd did not start" >&2; exit 1; }
httpd_port=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$work/httpd.ready")
httpd_url=http://127.0.0.1:$httpd_port/prg/checkout

# The same bytes as a static file for nginx, with the same content type.
curl -sf -o "$work/nginx-root/prg/checkout" "$httpd_url"
page_bytes=$(stat -c %s "$work/nginx-root/prg/checkout")
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  default_type "text/html; charset=utf-8";
  types { }
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx-root;
  }
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!
nginx_url=http://127.0.0.1:$nginx_port/prg/checkout
for _ in $(seq 200); do curl -sf -o /dev/null "$nginx_url" && break; sleep 0.05; done
cmp -s <(curl -sf "$nginx_url") "$work/nginx-root/prg/checkout" || { echo "run.sh: nginx does not serve the page" >&2; exit 1; }

run_wrk() {  # name, url
  echo "== $1: wrk -t$threads -c$connections -d$duration --latency $2"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$2" | tee "$work/$1.wrk"
  echo
}
# A short warm-up of each, then the measured runs.
wrk -t"$threads" -c"$connections" -d2s "$httpd_url" >/dev/null
wrk -t"$threads" -c"$connections" -d2s "$nginx_url" >/dev/null
run_wrk lwhttpd "$httpd_url"
run_wrk nginx "$nginx_url"

"$python" - "$work/lwhttpd.wrk" "$work/nginx.wrk" "$page_bytes" "$workers" <<'PY'
import re, sys

def figures(path):
    text = open(path).read()
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
    p99_ms = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    socket_errors = re.search(r"Socket errors: (.*)", text)
    return rps, p99_ms, (errors.group(1) if errors else "0"), (socket_errors.group(1) if socket_errors else "none")

ours, theirs = figures(sys.argv[1]), figures(sys.argv[2])
print("Page: %s bytes; %s workers each" % (sys.argv[3], sys.argv[4]))
print("| server | requests/s | p99 latency | non-2xx | socket errors |")
print("|---|---|---|---|---|")
for name, (rps, p99, bad, sock) in (("lwhttpd", ours), ("nginx", theirs)):
    print("| %s | %.0f | %.2f ms | %s | %s |" % (name, rps, p99, bad, sock))
rps_ratio = ours[0] / theirs[0]
p99_ratio = ours[1] / theirs[1]
print()
print("| check | measured | target | |")
print("|---|---|---|---|")
checks = [("requests/s vs nginx", rps_ratio, rps_ratio >= 0.8, ">= 0.80x"),
          ("p99 latency vs nginx", p99_ratio, p99_ratio <= 2.0, "<= 2.00x")]
for name, value, ok, target in checks:
    print("| %s | %.2fx | %s | %s |" % (name, value, target, "ok" if ok else "MISSED"))
sys.exit(0 if all(ok for _, _, ok, _ in checks) else 1)
PY
