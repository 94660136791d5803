#!/usr/bin/env bash
# lwhttpd against nginx, in one run, with wrk on loopback:
#   lwhttpd   GET /prg/checkout, answered by a plug-in's entry point
#   nginx     GET /prg/checkout, the same bytes served as a static file
# and then static files, a 10 KB and a 1 MiB one, with keep-alive and with Connection: close.
# Targets: for the checkout page lwhttpd's requests per second >= 1.0 x nginx's and its p99 at
# most nginx's; for the files >= 0.9 x nginx's. STATIC=0 runs the checkout page only.
#
#   bench/httpd/run.sh                 the test plug-in's stand-in page (built in build/default)
#   PLUGIN=build/default/webcheckout/libwebcheckout.so SETTINGS=sandbox/webcheckout.settings \
#     bench/httpd/run.sh               the real order form
#   BUILD_DIR=... WORKERS=4 DURATION=10s CONNECTIONS=64 THREADS=4 bench/httpd/run.sh
#
# Both servers get the same number of threads (lwhttpd: WORKERS entry-point threads and as many
# I/O threads; nginx: WORKERS processes). Prints wrk's output and the load average, then a
# table; exits 1 when a target is missed.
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
# The static files both servers serve, the same bytes from each root.
head -c 10240 /dev/urandom >"$work/www/file10k.bin"
head -c 1048576 /dev/urandom >"$work/www/file1m.bin"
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
cp "$work/www/file10k.bin" "$work/www/file1m.bin" "$work/nginx-root/"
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
  tcp_nopush on;
  open_file_cache max=1000 inactive=20s;
  open_file_cache_valid 1s;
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

run_wrk() {  # name, url, wrk options...
  local name=$1 url=$2
  shift 2
  echo "== $name: wrk -t$threads -c$connections -d$duration --latency $* $url"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" "$url" | tee "$work/$name.wrk"
  echo
}
# Each pair: a short warm-up of each server, then the measured runs, lwhttpd first.
run_pair() {  # label, path, wrk options...
  local label=$1 path=$2
  shift 2
  wrk -t"$threads" -c"$connections" -d2s "$@" "http://127.0.0.1:$httpd_port$path" >/dev/null
  wrk -t"$threads" -c"$connections" -d2s "$@" "http://127.0.0.1:$nginx_port$path" >/dev/null
  run_wrk "lwhttpd-$label" "http://127.0.0.1:$httpd_port$path" "$@"
  run_wrk "nginx-$label" "http://127.0.0.1:$nginx_port$path" "$@"
  pairs+=("$label")
}
pairs=()
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
run_pair checkout /prg/checkout
if [ "${STATIC:-1}" = 1 ]; then
  run_pair 10k-keepalive /file10k.bin
  run_pair 10k-close /file10k.bin -H "Connection: close"
  run_pair 1m-keepalive /file1m.bin
  run_pair 1m-close /file1m.bin -H "Connection: close"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

"$python" - "$work" "$page_bytes" "$workers" "${pairs[@]}" <<'PY'
import re, sys

def figures(path):
    text = open(path).read()
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
    p99_ms = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    socket_errors = re.search(r"Socket errors: (.*)", text)
    return rps, p99_ms, (errors.group(1) if errors else "0"), (socket_errors.group(1) if socket_errors else "none")

work, page_bytes, workers, pairs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
print("Checkout page: %s bytes; %s workers and I/O threads (lwhttpd), %s processes (nginx)" % (page_bytes, workers, workers))
print("| run | lwhttpd req/s | nginx req/s | ratio | target | p99 lwhttpd / nginx | non-2xx | socket errors (lwhttpd) |")
print("|---|---|---|---|---|---|---|---|")
ok = True
for label in pairs:
    ours = figures("%s/lwhttpd-%s.wrk" % (work, label))
    theirs = figures("%s/nginx-%s.wrk" % (work, label))
    ratio = ours[0] / theirs[0]
    target = 1.0 if label == "checkout" else 0.9
    met = ratio >= target and (label != "checkout" or ours[1] <= theirs[1])
    ok = ok and met
    print("| %s | %.0f | %.0f | %.2fx | >= %.1fx%s | %.2f / %.2f ms | %s | %s | %s" % (
        label, ours[0], theirs[0], ratio, target, ", p99 <= nginx" if label == "checkout" else "",
        ours[1], theirs[1], ours[2], ours[3], "ok |" if met else "MISSED |"))
sys.exit(0 if ok else 1)
PY
