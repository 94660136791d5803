#!/usr/bin/env bash
# The request API (lwHTTPClient::Send) and lwhttp beside curl and the in-process anchors, on one
# local nginx over plain HTTP:
#   download  one 4 GiB body to a file      (targets: wall <= 1.0 x `curl -o FILE`, max RSS <= 32 MiB)
#   upload    one 1 GiB PUT from a file     (targets: wall <= 1.0 x `curl -T FILE`, max RSS <= 32 MiB)
#   posts     10,000 POSTs of a 1 KB JSON body with one custom header on one kept connection,
#             in process (target: <= 0.8 x libcurl's easy interface and of cpp-httplib)
#   gets      10,000 GETs of a 1.1 KB page on one kept connection, in process (target: <= 0.8 x
#             libcurl's easy interface and cpp-httplib)
#   lwhttp    `lwhttp -o FILE URL` beside `curl -o FILE URL` for a 256 MiB body (target: <= 1.0 x)
#
#   bench/http/requests.sh                 expects the programs built in build/default
#   BUILD_DIR=build/x RUNS=5 DOWNLOAD_GIB=4 UPLOAD_GIB=1 POSTS=10000 bench/http/requests.sh
#   ONLY="posts gets" bench/http/requests.sh    some of the benchmarks only
#
# Needs about DOWNLOAD_GIB + UPLOAD_GIB + 0.25 GiB of disk in $DATA (default build/bench-requests-
# data; the files are made once and kept; the big ones are sparse) and as much again for the
# copies. Prints hyperfine's tables, the ratios, the memory figures and the load average.
set -euo pipefail
. "$(dirname "$0")/nginx-head.sh"

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/default}
[[ $build = /* ]] || build=$top/$build
bench=$build/bench/http/lwrequest_bench
anchors=$build/bench/http/post_anchors
lwhttp=$build/platform/lwhttp/lwhttp
runs=${RUNS:-5}
download_gib=${DOWNLOAD_GIB:-4}
upload_gib=${UPLOAD_GIB:-1}
posts=${POSTS:-10000}
only=" ${ONLY:-download upload posts gets lwhttp} "
want() { [[ $only == *" $1 "* ]]; }
data=${DATA:-$build/bench-requests-data}
python=/usr/bin/python3

for program in "$bench" "$anchors" "$lwhttp"; do
  [ -x "$program" ] || { echo "requests.sh: no $program; build first" >&2; exit 1; }
done
for tool in /usr/sbin/nginx hyperfine curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "requests.sh: $tool is missing" >&2; exit 1; }
done

mkdir -p "$data/root/dav" "$data/out"
# Sparse files of zeros for the big bodies (nginx sends them with sendfile like any file), and
# a real 256 MiB file for lwhttp.
[ "$(stat -c %s "$data/root/download.bin" 2>/dev/null || echo 0)" -eq $((download_gib << 30)) ] ||
  truncate -s $((download_gib << 30)) "$data/root/download.bin"
[ "$(stat -c %s "$data/upload.bin" 2>/dev/null || echo 0)" -eq $((upload_gib << 30)) ] ||
  truncate -s $((upload_gib << 30)) "$data/upload.bin"
[ "$(stat -c %s "$data/root/quarter.bin" 2>/dev/null || echo 0)" -eq $((256 << 20)) ] ||
  head -c $((256 << 20)) /dev/urandom >"$data/root/quarter.bin"
"$python" -c 'import sys; open(sys.argv[1], "w").write("<p>" + "small page " * 100 + "</p>\n")' \
  "$data/root/small.html"

work=$(mktemp -d "${TMPDIR:-/tmp}/lwrequest-bench.XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$data/out"/* "$data/root/dav"/*
}
trap cleanup EXIT
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/tmp"
{
  nginx_conf_head "$work" "$data/root/dav" 256
  cat <<CONF
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    root $data/root;
    location /dav/ { dav_methods PUT; client_max_body_size 0; }
    location = /post { client_body_buffer_size 64k; return 200 "ok\n"; }
  }
}
CONF
} >"$work/nginx.conf"
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 200); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/quarter.bin" -r 0-0 && break
  sleep 0.05
done
base=http://127.0.0.1:$port

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# $posts requests of one kind in process: ours, then the anchors (post_anchors curl$2, httplib$2).
in_process() {  # <name: our mode and the json> <the anchors' suffix> <path>
  hyperfine -r "$runs" -w 1 -N \
    -n lwHTTPClient "$bench $1 $base$3 $posts" \
    -n "libcurl easy" "$anchors curl$2 127.0.0.1 $port $3 $posts" \
    -n cpp-httplib "$anchors httplib$2 127.0.0.1 $port $3 $posts" \
    --export-json "$work/$1.json"
}

rss() {  # max RSS in KiB of one run of the command
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

if want download; then
echo "== download: ${download_gib} GiB to a file"
hyperfine -r "$runs" -w 1 -N \
  -n lwHTTPClient "$bench download $base/download.bin $data/out/lw.bin" \
  -n "curl -o" "curl -s -o $data/out/curl.bin $base/download.bin" \
  --export-json "$work/download.json"
echo "max RSS KiB: lwHTTPClient $(rss "$bench" download "$base/download.bin" "$data/out/lw.bin")," \
     "curl $(rss curl -s -o "$data/out/curl.bin" "$base/download.bin")"
fi

if want upload; then
echo "== upload: ${upload_gib} GiB PUT from a file"
hyperfine -r "$runs" -w 1 -N \
  -n lwHTTPClient "$bench upload $base/dav/lw.bin $data/upload.bin" \
  -n "curl -T" "curl -s -T $data/upload.bin $base/dav/curl.bin" \
  --export-json "$work/upload.json"
echo "max RSS KiB: lwHTTPClient $(rss "$bench" upload "$base/dav/lw.bin" "$data/upload.bin")," \
     "curl $(rss curl -s -T "$data/upload.bin" "$base/dav/curl.bin")"
fi

if want posts; then
echo "== posts: $posts POSTs of 1 KB JSON on one connection, in process"
in_process posts "" /post
fi

if want gets; then
echo "== gets: $posts GETs of a 1.1 KB page on one connection, in process"
in_process gets -get /small.html
fi

if want lwhttp; then
echo "== lwhttp -o beside curl -o: 256 MiB"
hyperfine -r "$runs" -w 1 -N \
  -n "lwhttp -o" "$lwhttp -s -o $data/out/lwhttp.bin $base/quarter.bin" \
  -n "curl -o" "curl -s -o $data/out/curl.bin $base/quarter.bin" \
  --export-json "$work/lwhttp.json"
fi

# The ratios of the means: the first command of each table over each of the others.
status=0
"$python" - "$work" $only <<'PY' || status=$?
import json, os, sys
work = sys.argv[1]
targets = {"download": 1.0, "upload": 1.0, "posts": 0.8, "gets": 0.8, "lwhttp": 1.0}
targets = {name: targets[name] for name in sys.argv[2:]}
missed = False
for name, target in targets.items():
    results = json.load(open(os.path.join(work, name + ".json")))["results"]
    ours = results[0]["mean"]
    for other in results[1:]:
        ratio = ours / other["mean"]
        verdict = "met" if ratio <= target else "MISSED"
        missed |= ratio > target
        print("%-9s %s / %s = %.2fx (target <= %.1fx): %s" % (name, results[0]["command"], other["command"], ratio, target, verdict))
sys.exit(1 if missed else 0)
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
