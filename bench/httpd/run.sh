#!/usr/bin/env bash
# lwhttpd against nginx, in one run, with wrk on loopback:
#   lwhttpd   GET /prg/checkout, answered by a plug-in's entry point
#   nginx     GET /prg/checkout, the same bytes served as a static file
# and then static files, a 10 KB and a 1 MiB one, with keep-alive and with Connection: close,
# over HTTP and then over HTTPS (a second lwhttpd with --tls-cert and --tls-key, and an nginx
# `listen ... ssl` server, both with the same certificate and key, made by sandbox/certs.py, and
# both on OpenSSL's default ciphers from TLS 1.2 up).
# Then HTTP/2 over the same HTTPS listeners (nginx's with `http2`), with h2load (nghttp2-client):
# the 10 KB file and the checkout page, H2_CLIENTS connections of H2_STREAMS streams each (64 and
# 16), and h2o (when installed) on the same files and certificate for comparison.
# Targets: for the checkout page lwhttpd's requests per second >= 1.0 x nginx's and its p99 at
# most nginx's; for the files, either way, >= 0.9 x nginx's; over HTTP/2 >= 1.0 x nginx's.
# STATIC=0 runs the checkout page only; HTTPS=0 leaves out the HTTPS and HTTP/2 cases; H2=0
# the HTTP/2 cases.
#
#   bench/httpd/run.sh                 the test plug-in's stand-in page (built in build/default)
#   PLUGIN=build/default/webcheckout/libwebcheckout.so SETTINGS=sandbox/webcheckout.settings \
#     bench/httpd/run.sh               the real order form
#   BUILD_DIR=... WORKERS=4 DURATION=10s CONNECTIONS=64 THREADS=4 bench/httpd/run.sh
#   STATIC=0 bench/httpd/run.sh        the checkout page alone
#   HTTPS=0 bench/httpd/run.sh         no HTTPS cases
#   ONLY="10k-close https-1m-keepalive h2-10k" bench/httpd/run.sh   just these cases (labels as in the table)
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
static=${STATIC:-1}
https=0
[ "$static" = 1 ] && [ "${HTTPS:-1}" = 1 ] && https=1
h2=0
[ "$https" = 1 ] && [ "${H2:-1}" = 1 ] && h2=1
h2_clients=${H2_CLIENTS:-64}
h2_streams=${H2_STREAMS:-16}
python=/usr/bin/python3

script=run.sh
. "$top/bench/httpd/common.sh"
require_files "$httpd" "$plugin"
require_tools /usr/sbin/nginx wrk curl
[ "$h2" = 1 ] && require_tools h2load

work=$(mktemp -d "${TMPDIR:-/tmp}/lwhttpd-bench.XXXXXX")
chmod 755 "$work"  # nginx's workers run as another user
httpd_pids=""
nginx_pid=""
h2o_pid=""
cleanup() {
  for pid in $httpd_pids $nginx_pid $h2o_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# lwhttpd, its access log (one line per request) to /dev/null.
mkdir -p "$work/www" "$work/nginx-root/prg" "$work/tmp"
cp "$top/sandbox/www/style.css" "$work/www/"
# The static files both servers serve, the same bytes from each root, and each copy written the
# same way (by cp): how a file was written decides how the page cache holds it (single pages or
# large folios). Here sendfile of a 1 MiB file written by head's small writes took half as long
# again as of the same bytes written by cp.
mkdir -p "$work/source"
head -c 10240 /dev/urandom >"$work/source/file10k.bin"
head -c 1048576 /dev/urandom >"$work/source/file1m.bin"
cp "$work/source/file10k.bin" "$work/source/file1m.bin" "$work/www/"
plugin_arguments=(--plugin "$plugin")
[ -n "$settings" ] && plugin_arguments+=(--settings "$settings")
# Starts an lwhttpd and sets started_port to its port.
start_httpd() {  # name, extra options...
  local name=$1
  shift
  "$httpd" --root "$work/www" --listen 127.0.0.1:0 --workers "$workers" --io-threads "$workers" "${plugin_arguments[@]}" \
    "$@" --ready-file "$work/$name.ready" >/dev/null 2>"$work/$name.err" &
  local pid=$!
  httpd_pids="$httpd_pids $pid"
  wait_for_file "$work/$name.ready" "$pid" || { cat "$work/$name.err" >&2; echo "run.sh: $name did not start" >&2; exit 1; }
  started_port=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$work/$name.ready")
}
start_httpd httpd
httpd_port=$started_port
httpd_url=http://127.0.0.1:$httpd_port/prg/checkout
# One listener per lwhttpd process: the HTTPS cases get a second one.
certs=$work/certs
nginx_tls_server=""
if [ "$https" = 1 ]; then
  "$python" "$top/sandbox/certs.py" --cert-dir "$certs" --quiet
  start_httpd httpsd --tls-cert "$certs/server.pem" --tls-key "$certs/server.key"
  httpsd_port=$started_port
  nginx_tls_port=$(free_port)
  # nginx's own defaults differ from OpenSSL's: TLS 1.2 up and OpenSSL's DEFAULT ciphers, as
  # lwhttpd has them.
  nginx_tls_server="server {
    listen 127.0.0.1:$nginx_tls_port ssl http2;
    root $work/nginx-root;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers DEFAULT;
  }"
fi

# The same bytes as a static file for nginx, with the same content type.
curl -sf -o "$work/nginx-root/prg/checkout" "$httpd_url"
cp "$work/source/file10k.bin" "$work/source/file1m.bin" "$work/nginx-root/"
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
  $nginx_tls_server
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!
nginx_url=http://127.0.0.1:$nginx_port/prg/checkout
for _ in $(seq 200); do curl -sf -o /dev/null "$nginx_url" && break; sleep 0.05; done
cmp -s <(curl -sf "$nginx_url") "$work/nginx-root/prg/checkout" || { echo "run.sh: nginx does not serve the page" >&2; exit 1; }
if [ "$https" = 1 ]; then
  for port in "$httpsd_port" "$nginx_tls_port"; do
    url=https://127.0.0.1:$port/file1m.bin
    for _ in $(seq 200); do curl -sf --cacert "$certs/ca.pem" -o /dev/null "$url" && break; sleep 0.05; done
    cmp -s <(curl -sf --cacert "$certs/ca.pem" "$url") "$work/www/file1m.bin" ||
      { echo "run.sh: $url does not serve the file" >&2; exit 1; }
    echo "HTTPS on port $port: $(curl -sv --cacert "$certs/ca.pem" -o /dev/null "$url" 2>&1 | grep -o 'SSL connection using .*')"
  done
fi

# h2o, when installed, beside them over HTTP/2: the same root and certificate as nginx's.
if [ "$h2" = 1 ] && command -v h2o >/dev/null; then
  h2o_port=$(free_port)
  {
    [ "$(id -u)" = 0 ] && echo "user: nobody"  # h2o will not keep root's rights
    cat <<CONF
error-log: $work/h2o-error.log
access-log: /dev/null
num-threads: $workers
listen:
  host: 127.0.0.1
  port: $h2o_port
  ssl:
    certificate-file: $certs/server.pem
    key-file: $certs/server.key
    ocsp-update-interval: 0
hosts:
  default:
    paths:
      /:
        file.dir: $work/nginx-root
CONF
  } >"$work/h2o.conf"
  h2o -c "$work/h2o.conf" >/dev/null 2>&1 &
  h2o_pid=$!
  for _ in $(seq 200); do curl -sfk -o /dev/null "https://127.0.0.1:$h2o_port/file10k.bin" && break; sleep 0.05; done
fi

run_wrk() {  # name, url, wrk options...
  local name=$1 url=$2
  shift 2
  echo "== $name: wrk -t$threads -c$connections -d$duration --latency $* $url"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" "$url" | tee "$work/$name.wrk"
  echo
}
# Each pair: a short warm-up of each server, then the measured runs, lwhttpd first.
run_pair() {  # label, lwhttpd's base URL, nginx's base URL, path, wrk options...
  local label=$1 ours=$2$4 theirs=$3$4
  shift 4
  if [ -n "${ONLY:-}" ] && [[ " $ONLY " != *" $label "* ]]; then return 0; fi
  wrk -t"$threads" -c"$connections" -d2s "$@" "$ours" >/dev/null
  wrk -t"$threads" -c"$connections" -d2s "$@" "$theirs" >/dev/null
  run_wrk "lwhttpd-$label" "$ours" "$@"
  run_wrk "nginx-$label" "$theirs" "$@"
  pairs+=("$label")
}
# The four file cases, each label prefixed.
run_files() {  # label prefix, lwhttpd's base URL, nginx's base URL
  run_pair "${1}10k-keepalive" "$2" "$3" /file10k.bin
  run_pair "${1}10k-close" "$2" "$3" /file10k.bin -H "Connection: close"
  run_pair "${1}1m-keepalive" "$2" "$3" /file1m.bin
  run_pair "${1}1m-close" "$2" "$3" /file1m.bin -H "Connection: close"
}
# The same with h2load over HTTP/2.
run_h2_pair() {  # label, path
  local label=$1 ours=https://127.0.0.1:$httpsd_port$2 theirs=https://127.0.0.1:$nginx_tls_port$2
  if [ -n "${ONLY:-}" ] && [[ " $ONLY " != *" $label "* ]]; then return 0; fi
  local options=(-c "$h2_clients" -m "$h2_streams" -t "$threads")
  h2load "${options[@]}" -D 2 "$ours" >/dev/null
  h2load "${options[@]}" -D 2 "$theirs" >/dev/null
  local sides=(lwhttpd nginx)
  [ -n "$h2o_pid" ] && sides+=(h2o)
  for side in "${sides[@]}"; do
    local url=$ours
    [ "$side" = nginx ] && url=$theirs
    [ "$side" = h2o ] && url=https://127.0.0.1:$h2o_port$2
    echo "== $side-$label: h2load ${options[*]} -D ${duration%s} $url"
    h2load "${options[@]}" -D "${duration%s}" "$url" | tee "$work/$side-$label.h2load"
    echo
  done
  h2pairs+=("$label")
}
pairs=()
h2pairs=()
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
run_pair checkout "http://127.0.0.1:$httpd_port" "http://127.0.0.1:$nginx_port" /prg/checkout
if [ "$static" = 1 ]; then
  run_files "" "http://127.0.0.1:$httpd_port" "http://127.0.0.1:$nginx_port"
fi
if [ "$https" = 1 ]; then
  run_files https- "https://127.0.0.1:$httpsd_port" "https://127.0.0.1:$nginx_tls_port"
fi
if [ "$h2" = 1 ]; then
  run_h2_pair h2-10k /file10k.bin
  run_h2_pair h2-checkout /prg/checkout
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

"$python" - "$work" "$page_bytes" "$workers" "${pairs[@]}" -- "${h2pairs[@]}" <<'PY'
import os, re, sys

def h2_figures(path):
    text = open(path).read()
    rps = float(re.search(r"finished in [\d.]+s, ([\d.]+) req/s", text).group(1))
    value, unit = re.search(r"time for request:\s+\S+\s+\S+\s+([\d.]+)(us|ms|s)", text).groups()
    mean_ms = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    codes = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", text).groups()
    failed = re.search(r"(\d+) failed, (\d+) errored, (\d+) timeout", text).groups()
    return rps, mean_ms, sum(int(n) for n in codes[1:]), sum(int(n) for n in failed)

def figures(path):
    text = open(path).read()
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
    p99_ms = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    socket_errors = re.search(r"Socket errors: (.*)", text)
    return rps, p99_ms, (errors.group(1) if errors else "0"), (socket_errors.group(1) if socket_errors else "none")

work, page_bytes, workers = sys.argv[1], sys.argv[2], sys.argv[3]
split = sys.argv.index("--")
pairs, h2pairs = sys.argv[4:split], sys.argv[split + 1:]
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
    # The checkout page's p99 is compared to the microsecond, so it is shown to the microsecond.
    p99 = "%.3f / %.3f ms" if label == "checkout" else "%.2f / %.2f ms"
    print(("| %s | %.0f | %.0f | %.2fx | >= %.1fx%s | " + p99 + " | %s | %s | %s") % (
        label, ours[0], theirs[0], ratio, target, ", p99 <= nginx" if label == "checkout" else "",
        ours[1], theirs[1], ours[2], ours[3], "ok |" if met else "MISSED |"))
if h2pairs:
    print()
    print("| HTTP/2 run | lwhttpd req/s | nginx req/s | ratio | target | mean lwhttpd / nginx | non-2xx | failed (lwhttpd) | | h2o req/s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
for label in h2pairs:
    ours = h2_figures("%s/lwhttpd-%s.h2load" % (work, label))
    theirs = h2_figures("%s/nginx-%s.h2load" % (work, label))
    ratio = ours[0] / theirs[0]
    met = ratio >= 1.0 and ours[2] == 0 and ours[3] == 0
    ok = ok and met
    h2o_file = "%s/h2o-%s.h2load" % (work, label)
    h2o = "%.0f" % h2_figures(h2o_file)[0] if os.path.exists(h2o_file) else "-"
    print("| %s | %.0f | %.0f | %.2fx | >= 1.0x | %.2f / %.2f ms | %d | %d | %s | %s |" % (
        label, ours[0], theirs[0], ratio, ours[1], theirs[1], ours[2], ours[3], "ok" if met else "MISSED", h2o))
sys.exit(0 if ok else 1)
PY
