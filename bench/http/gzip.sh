#!/usr/bin/env bash
# lwHTTPClient decoding a gzip-compressed body in memory beside `curl --compressed -o /dev/null`,
# on one local nginx serving a precompressed file (gzip_static): a 256 MiB text body, about
# 1/8 of that on the wire. Target: wall time <= 1.2 x curl's.
#
#   bench/http/gzip.sh            expects the programs built in build/default
#   BUILD_DIR=build/x RUNS=10 bench/http/gzip.sh
#
# Prints hyperfine's table and the ratio; exits 1 when the target is missed.
set -euo pipefail
. "$(dirname "$0")/nginx-head.sh"

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/default}
[[ $build = /* ]] || build=$top/$build
bench=$build/bench/http/lwhttp_bench
runs=${RUNS:-10}
size=$((256 * 1024 * 1024))
python=/usr/bin/python3
data=$build/bench-gzip-data  # made once and kept

[ -x "$bench" ] || { echo "gzip.sh: no $bench; build first (cmake --build --preset default)" >&2; exit 1; }
for tool in /usr/sbin/nginx hyperfine curl gzip; do
  command -v "$tool" >/dev/null || { echo "gzip.sh: $tool is missing" >&2; exit 1; }
done

if [ "$(stat -c %s "$data/text.txt" 2>/dev/null || echo 0)" -ne "$size" ] || [ ! -f "$data/text.txt.gz" ]; then
  mkdir -p "$data"
  echo "Making $data/text.txt (256 MiB of log-like lines) and its .gz..."
  "$python" - "$data/text.txt" "$size" <<'PY'
import os, random, sys
path, size = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = ["GET", "POST", "/index.html", "/api/v1/items", "200", "304", "404", "loom", "wire",
         "shuttle", "Mozilla/5.0", "curl/7.88", "keep-alive", "gzip", "text/html"]
with open(path + ".tmp", "w") as f:
    written = 0
    while written < size:
        lines = []
        for i in range(4096):
            lines.append("%08d 10.0.%d.%d %s %s\n" % (written + i, random.randrange(256),
                         random.randrange(256), " ".join(random.choice(words) for _ in range(8)),
                         random.randrange(1 << 30)))
        block = "".join(lines)
        block = block[: size - written]
        f.write(block)
        written += len(block)
os.replace(path + ".tmp", path)
PY
  gzip -6 -k -f "$data/text.txt"
fi

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
work=$(mktemp -d "${TMPDIR:-/tmp}/lwgzip-bench.XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp"
port=$(free_port)
{
  nginx_conf_head "$work" "$work/tmp/body" 64
  cat <<CONF
  types { text/plain txt; }
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $data;
    gzip_static on;
  }
}
CONF
} >"$work/nginx.conf"
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
url=http://127.0.0.1:$port/text.txt
for _ in $(seq 200); do curl -sf -o /dev/null -r 0-0 "$url" && break; sleep 0.05; done

# Both must really get the compressed body and decode it whole.
encoding=$(curl -s --compressed -D - -o /dev/null "$url" | tr -d '\r' | awk -F': ' 'tolower($1) == "content-encoding" {print $2}')
[ "$encoding" = gzip ] || { echo "gzip.sh: nginx did not send gzip ($encoding)" >&2; exit 1; }
"$bench" gzip "$url" | grep -q "bytes $size " || { echo "gzip.sh: lwhttp_bench did not decode $size bytes" >&2; exit 1; }

echo "== One body of 256 MiB, $(stat -c %s "$data/text.txt.gz") bytes gzip-compressed on the wire; load: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/gzip.json" --export-markdown "$work/gzip.md" \
  -n "lwHTTPClient" "$bench gzip $url" \
  -n "curl --compressed" "curl -s --compressed -o /dev/null $url" >&2
cat "$work/gzip.md"
# Memory: the decoded body is kept, and the encoded one until it is decoded.
if [ -x /usr/bin/time ]; then
  echo "max RSS: lwHTTPClient $(( $(/usr/bin/time -f %M "$bench" gzip "$url" 2>&1 >/dev/null | tail -1) / 1024 )) MiB," \
       "curl $(( $(/usr/bin/time -f %M curl -s --compressed -o /dev/null "$url" 2>&1 >/dev/null | tail -1) / 1024 )) MiB"
fi
"$python" - "$work/gzip.json" <<'PY'
import json, sys
means = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
ratio = means["lwHTTPClient"] / means["curl --compressed"]
print("\nwall time vs curl --compressed -o /dev/null: %.2fx (target <= 1.20x) %s" %
      (ratio, "ok" if ratio <= 1.2 else "MISSED"))
sys.exit(0 if ratio <= 1.2 else 1)
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
