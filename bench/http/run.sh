#!/usr/bin/env bash
# lwHTTPClient against curl, side by side on one local nginx:
#   big    one 256 MiB body over HTTP and over HTTPS (targets: wall time <= 1.2 x and 1.1 x
#          `curl -o /dev/null`, max RSS <= body + 32 MiB), with libcurl and cpp-httplib
#          keeping the body in memory as anchors
#   small  1000 small GETs on one connection  (target: wall time <= 1.2 x curl's)
#   h2     1000 GETs of a 2 KiB file over HTTPS from 8 threads on one client, HTTP/2 (target:
#          wall time <= 0.8 x `curl --parallel --parallel-max 8 --http2` with the same URLs),
#          and over HTTP/1.1 with the client's pool for comparison; one 256 MiB body over HTTP/2
#          (targets: wall time <= 1.1 x `curl --http2 -o /dev/null`, max RSS <= body + 32 MiB)
#
#   bench/http/run.sh            expects the programs built in build/default
#   BUILD_DIR=build/x RUNS=10 bench/http/run.sh
#   ONLY=h2-big RUNS=10 bench/http/run.sh    just the 256 MiB body over HTTP/2, its targets and
#                                            user and system times
#
# Prints hyperfine's tables, the ratios and the memory figure; exits 1 when a target is missed.
set -euo pipefail
. "$(dirname "$0")/nginx-head.sh"

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/default}
[[ $build = /* ]] || build=$top/$build
bench=$build/bench/http/lwhttp_bench
curl_anchor=$build/bench/http/curl_anchor
httplib_anchor=$build/bench/http/httplib_anchor
runs=${RUNS:-5}
only=${ONLY:-}
case "$only" in
  "" | h2-big) ;;
  *) echo "run.sh: ONLY=$only: the one case that runs alone is h2-big" >&2; exit 2 ;;
esac
small_count=1000
big_size=$((256 * 1024 * 1024))
rss_allowance_kib=$((32 * 1024))
python=/usr/bin/python3
data=$build/bench-http-data  # the 256 MiB file is made once and kept here

for program in "$bench" "$curl_anchor" "$httplib_anchor"; do
  [ -x "$program" ] || { echo "run.sh: no $program; build first (cmake --build --preset default)" >&2; exit 1; }
done
for tool in /usr/sbin/nginx hyperfine curl /usr/bin/time openssl; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

make_data() {
  mkdir -p "$data"
  if [ "$(stat -c %s "$data/big.bin" 2>/dev/null || echo 0)" -ne "$big_size" ]; then
    echo "Making $data/big.bin (256 MiB, byte i = (i * 7 + 3) & 0xff)..."
    "$python" - "$data/big.bin" "$big_size" <<'PY'
import os, sys
path, size = sys.argv[1], int(sys.argv[2])
block = bytes((i * 7 + 3) & 0xFF for i in range(1 << 20))
with open(path + ".tmp", "wb") as f:
    for _ in range(size // len(block)):
        f.write(block)
os.replace(path + ".tmp", path)
PY
  fi
  "$python" -c 'import sys; open(sys.argv[1], "w").write("<p>" + "small page " * 100 + "</p>\n")' \
    "$data/small.html"
  "$python" -c 'import sys; open(sys.argv[1], "wb").write(bytes(i & 0xff for i in range(2048)))' \
    "$data/two.bin"
}

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

nginx_pid=""
work=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

# A self-signed certificate for 127.0.0.1, trusted by every client through its CA option.
make_certificate() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
}

start_nginx() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/lwhttp-bench.XXXXXX")
  mkdir -p "$work/tmp"
  make_certificate
  port=$(free_port)
  tls_port=$(free_port)
  h2_port=$(free_port)
  {
    nginx_conf_head "$work" "$work/tmp/body" 256
    cat <<CONF
  types { text/html html; application/octet-stream bin; }
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $data;
  }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $data;
  }
  server {
    listen 127.0.0.1:$h2_port ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    http2_max_concurrent_streams 128;
    root $data;
  }
}
CONF
  } >"$work/nginx.conf"
  /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
  nginx_pid=$!
  for _ in $(seq 200); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/small.html" && return 0
    sleep 0.05
  done
  cat "$work/error.log" >&2
  echo "run.sh: nginx did not start" >&2
  exit 1
}

make_data
start_nginx
big_url=http://127.0.0.1:$port/big.bin
tls_url=https://127.0.0.1:$tls_port/big.bin
small_url=http://127.0.0.1:$port/small.html
h2_url=https://127.0.0.1:$h2_port/two.bin
h2_big_url=https://127.0.0.1:$h2_port/big.bin
ca=$work/cert.pem
h2_threads=8

# curl reads its 1000 URLs from a config file, all on one connection like our client.
for _ in $(seq "$small_count"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$small_url"; done \
  >"$work/curl-small.conf"

# One 256 MiB body, over HTTP and over HTTPS: ours and curl to /dev/null (the targets), then
# libcurl and cpp-httplib keeping the body in memory (anchors).
big_run() {  # name url [ca]
  local name=$1 url=$2 ca_option=() lw_env=""
  if [ $# -eq 3 ]; then ca_option=("$3"); lw_env="SSL_CERT_FILE=$3 "; fi
  echo "== One body of 256 MiB over $name"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/big-$name.json" \
    --export-markdown "$work/big-$name.md" \
    -n "lwHTTPClient" "$lw_env$bench big $url" \
    -n "curl" "curl -s ${ca_option:+--cacert $3} -o /dev/null $url" \
    -n "libcurl" "$curl_anchor $url ${ca_option[*]}" \
    -n "cpp-httplib" "$httplib_anchor $url ${ca_option[*]}" >&2
  cat "$work/big-$name.md"
  echo
}
if [ -z "$only" ]; then
  big_run http "$big_url"
  big_run https "$tls_url" "$ca"
  echo "== $small_count small GETs on one connection"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/small.json" \
    --export-markdown "$work/small.md" \
    -n "lwHTTPClient" "$bench small $small_url $small_count" \
    -n "curl" "curl -s --config $work/curl-small.conf" >&2
  cat "$work/small.md"
  echo

  # HTTP/2: curl fetches the same 1000 URLs, 8 at a time, multiplexed on one connection.
  for _ in $(seq "$small_count"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$h2_url"; done \
    >"$work/curl-h2.conf"
  echo "== $small_count GETs of 2 KiB over HTTPS from $h2_threads threads on one client"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/h2-threads.json" \
    --export-markdown "$work/h2-threads.md" \
    -n "lwHTTPClient" "SSL_CERT_FILE=$ca $bench threads $h2_url $small_count $h2_threads" \
    -n "curl" "curl -s --cacert $ca --http2 --parallel --parallel-max $h2_threads --config $work/curl-h2.conf" \
    -n "lwHTTPClient HTTP/1.1 pool" "SSL_CERT_FILE=$ca LW_BENCH_HTTP1=1 $bench threads $h2_url $small_count $h2_threads" >&2
  cat "$work/h2-threads.md"
  echo
fi
echo "== One body of 256 MiB over HTTP/2"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/h2-big.json" \
  --export-markdown "$work/h2-big.md" \
  -n "lwHTTPClient" "SSL_CERT_FILE=$ca $bench big $h2_big_url" \
  -n "curl" "curl -s --cacert $ca --http2 -o /dev/null $h2_big_url" >&2
cat "$work/h2-big.md"
echo

max_rss_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
if [ "$only" = h2-big ]; then
  lw_h2_rss=$(SSL_CERT_FILE=$ca max_rss_kib "$bench" big "$h2_big_url")
  "$python" - "$work/h2-big.json" "$lw_h2_rss" "$big_size" "$rss_allowance_kib" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
rss, body, allowance = (int(x) for x in sys.argv[2:5])
lw, curl = results["lwHTTPClient"], results["curl"]
for name, r in (("lwHTTPClient", lw), ("curl", curl)):
    print("%s: %.0f +- %.0f ms, user %.0f ms, system %.0f ms" %
          (name, r["mean"] * 1e3, r["stddev"] * 1e3, r["user"] * 1e3, r["system"] * 1e3))
ratio, limit = lw["mean"] / curl["mean"], (body // 1024 + allowance) / 1024
print("256 MiB body over HTTP/2, wall time vs curl --http2 -o /dev/null: %.2fx (target <= 1.10x)" % ratio)
print("256 MiB body over HTTP/2, max RSS: %.0f MiB (target <= %.0f MiB)" % (rss / 1024, limit))
sys.exit(0 if ratio <= 1.1 and rss / 1024 <= limit else 1)
PY
  exit
fi
lw_rss=$(max_rss_kib "$bench" big "$big_url")
lw_tls_rss=$(SSL_CERT_FILE=$ca max_rss_kib "$bench" big "$tls_url")
curl_rss=$(max_rss_kib curl -s -o /dev/null "$big_url")
lw_h2_rss=$(SSL_CERT_FILE=$ca max_rss_kib "$bench" big "$h2_big_url")

"$python" - "$work/big-http.json" "$work/big-https.json" "$work/small.json" "$lw_rss" \
  "$lw_tls_rss" "$curl_rss" "$big_size" "$rss_allowance_kib" "$work/h2-threads.json" \
  "$work/h2-big.json" "$lw_h2_rss" <<'PY'
import json, sys
big, big_tls, small = (json.load(open(p))["results"] for p in sys.argv[1:4])
lw_rss, lw_tls_rss, curl_rss, body, allowance = (int(x) for x in sys.argv[4:9])
h2_threads, h2_big = (json.load(open(p))["results"] for p in sys.argv[9:11])
lw_h2_rss = int(sys.argv[11])

def ratio(results, other="curl"):
    means = {r["command"]: r["mean"] for r in results}
    return means["lwHTTPClient"] / means[other]

rss_limit = (body // 1024 + allowance) / 1024
checks = [
    ("256 MiB body over HTTP, wall time vs curl -o /dev/null", ratio(big), 1.2, "%.2fx"),
    ("256 MiB body over HTTPS, wall time vs curl -o /dev/null", ratio(big_tls), 1.1, "%.2fx"),
    ("1000 small GETs, wall time vs curl", ratio(small), 1.2, "%.2fx"),
    ("256 MiB body over HTTP, max RSS (MiB)", lw_rss / 1024, rss_limit, "%.0f"),
    ("256 MiB body over HTTPS, max RSS (MiB)", lw_tls_rss / 1024, rss_limit, "%.0f"),
    ("1000 GETs of 2 KiB, 8 threads, HTTP/2, wall time vs curl --parallel --http2",
     ratio(h2_threads), 0.8, "%.2fx"),
    ("256 MiB body over HTTP/2, wall time vs curl --http2 -o /dev/null", ratio(h2_big), 1.1, "%.2fx"),
    ("256 MiB body over HTTP/2, max RSS (MiB)", lw_h2_rss / 1024, rss_limit, "%.0f"),
]
missed = 0
print("| check | measured | target | |")
print("|---|---|---|---|")
for name, value, limit, form in checks:
    ok = value <= limit
    missed += not ok
    print("| %s | %s | <= %s | %s |" % (name, form % value, form % limit, "ok" if ok else "MISSED"))
print("\ncurl's max RSS for the 256 MiB body: %.0f MiB" % (curl_rss / 1024))
for name, results in (("HTTP", big), ("HTTPS", big_tls)):
    print("In-memory anchors over %s: libcurl %.2fx, cpp-httplib %.2fx lwHTTPClient's time" %
          (name, 1 / ratio(results, "libcurl"), 1 / ratio(results, "cpp-httplib")))
h2_means = {r["command"]: r["mean"] for r in h2_threads}
print("1000 GETs of 2 KiB, 8 threads, HTTP/1.1 pool: %.2fx curl's HTTP/2 time" %
      (h2_means["lwHTTPClient HTTP/1.1 pool"] / h2_means["curl"]))
print("lwHTTPClient's max RSS for the 256 MiB body over HTTP/2: %.0f MiB" % (lw_h2_rss / 1024))
sys.exit(1 if missed else 0)
PY
