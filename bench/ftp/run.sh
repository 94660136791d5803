#!/usr/bin/env bash
# lwFTPClient against curl, side by side on one local vsftpd (loopback, a free port, passive):
#   upload and download of one 256 MiB file, over plain FTP and over FTPS with a protected data
#   channel. Target: wall time <= 1.1 x curl's each way; lwFTPClient's max RSS < 32 MiB.
# Then the listing's memory bound, against bench/ftp/listing_server.py: a 1.3 GB listing fails
# past the 64 MiB default and a 48 MiB one arrives, lwFTPClient's max RSS < 64 + 8 MiB in both.
#
#   bench/ftp/run.sh            expects the programs built in build/default; needs root (vsftpd)
#   BUILD_DIR=build/x RUNS=10 bench/ftp/run.sh
#
# Prints hyperfine's tables, the ratios and the memory figures; exits 1 when a target is missed.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/default}
[[ $build = /* ]] || build=$top/$build
bench=$build/bench/ftp/lwftp_bench
runs=${RUNS:-5}
size=$((256 * 1024 * 1024))
rss_limit_kib=$((32 * 1024))
python=/usr/bin/python3
data=$build/bench-ftp-data  # the 256 MiB file is made once and kept here

[ -x "$bench" ] || { echo "run.sh: no $bench; build first (cmake --build --preset default)" >&2; exit 1; }
for tool in /usr/sbin/vsftpd hyperfine curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "run.sh: vsftpd needs root" >&2; exit 1; }

mkdir -p "$data"
if [ "$(stat -c %s "$data/big.bin" 2>/dev/null || echo 0)" -ne "$size" ]; then
  echo "Making $data/big.bin (256 MiB, byte i = (i * 7 + 3) & 0xff)..."
  "$python" - "$data/big.bin" "$size" <<'PY'
import os, sys
path, size = sys.argv[1], int(sys.argv[2])
block = bytes((i * 7 + 3) & 0xFF for i in range(1 << 20))
with open(path + ".tmp", "wb") as f:
    for _ in range(size // len(block)):
        f.write(block)
os.replace(path + ".tmp", path)
PY
fi

server_pid=""
work=$(mktemp -d "${TMPDIR:-/tmp}/lwftp-bench.XXXXXX")
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# vsftpd with FTPS offered but not required, so both kinds of session go to the same server.
"$python" "$top/sandbox/vsftpd_server.py" --tls --cert-dir "$work/certs" --ready-file "$work/ready" \
  >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
[ -s "$work/ready" ] || { cat "$work/server.out" >&2; echo "run.sh: vsftpd did not start" >&2; exit 1; }
field() { "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/ready" "$1"; }
port=$(field port)
pub=$(field root)/pub
ca=$(field ca_file)
export SSL_CERT_FILE=$ca
cp "$data/big.bin" "$pub/down.bin"
chmod 644 "$pub/down.bin"
mkdir -p "$work/down"
cd "$work/down"

failed=0
ratio() {  # label, our json, curl json
  "$python" - "$@" <<'PY'
import json, sys
label, ours, theirs = sys.argv[1:4]
mean = lambda f: json.load(open(f))["results"][0]["mean"]
r = mean(ours) / mean(theirs)
print("%-28s lwFTPClient %7.0f ms   curl %7.0f ms   %.2fx (target <= 1.1x)" % (label, mean(ours) * 1000, mean(theirs) * 1000, r))
sys.exit(0 if r <= 1.1 else 1)
PY
}

measure() {  # label, our address, curl's address, our switch, curl's options...
  local label=$1 url=$2 curl_url=$3 switch=$4
  shift 4
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/put-ours.json" \
    --prepare "rm -f $pub/up-ours.bin" "$bench put $url $data/big.bin pub/up-ours.bin $switch"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/put-curl.json" \
    --prepare "rm -f $pub/up-curl.bin" "curl -sS $* -T $data/big.bin $curl_url/pub/up-curl.bin"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/get-ours.json" \
    --prepare "rm -f $work/down/down.bin" "$bench get $url/ pub/down.bin $switch"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/get-curl.json" \
    --prepare "rm -f $work/down/curl.bin" "curl -sS $* -o $work/down/curl.bin $curl_url/pub/down.bin"
  ratio "$label upload" "$work/put-ours.json" "$work/put-curl.json" >>"$work/summary" || failed=1
  ratio "$label download" "$work/get-ours.json" "$work/get-curl.json" >>"$work/summary" || failed=1
  rm -f "$pub/up-ours.bin" "$work/down/down.bin"
  local put_kib get_kib
  put_kib=$(/usr/bin/time -f %M "$bench" put "$url" "$data/big.bin" pub/up-ours.bin $switch 2>&1 >/dev/null | tail -1)
  get_kib=$(/usr/bin/time -f %M "$bench" get "$url/" pub/down.bin $switch 2>&1 >/dev/null | tail -1)
  cmp -s "$work/down/down.bin" "$data/big.bin" || { echo "$label: the download differs" >>"$work/summary"; failed=1; }
  echo "$label max RSS: upload $((put_kib / 1024)) MiB, download $((get_kib / 1024)) MiB (target < 32 MiB)" >>"$work/summary"
  [ "$put_kib" -lt "$rss_limit_kib" ] && [ "$get_kib" -lt "$rss_limit_kib" ] || failed=1
}

: >"$work/summary"
measure "FTP" "ftp://127.0.0.1:$port" "ftp://127.0.0.1:$port" ""
measure "FTPS, protected data" "ftps://localhost:$port" "ftp://localhost:$port" "/securedata" --ssl-reqd --cacert "$ca"
# The listing's memory bound: the default limit is 64 MiB.
listing() {  # label, bytes, expected outcome (ok or fail)
  local label=$1 bytes=$2 want=$3 ready="$work/listing-$2.ready" kib out
  "$python" "$top/bench/ftp/listing_server.py" --bytes "$bytes" --ready-file "$ready" >"$work/listing.out" 2>&1 &
  local listing_pid=$!
  for _ in $(seq 200); do [ -s "$ready" ] && break; sleep 0.05; done
  local lport
  lport=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$ready")
  out=$(/usr/bin/time -f "rss %M" "$bench" list "ftp://127.0.0.1:$lport" 2>&1) && got=ok || got=fail
  kib=$(printf '%s\n' "$out" | sed -n 's/^rss //p' | tail -1)
  local curl_kib
  curl_kib=$(/usr/bin/time -f %M curl -sS -o /dev/null "ftp://127.0.0.1:$lport/" 2>&1 | tail -1)
  kill "$listing_pid" 2>/dev/null || true
  wait "$listing_pid" 2>/dev/null || true
  echo "$label: $(printf '%s\n' "$out" | grep -v -e '^rss ' -e '^Command exited' | tail -1)" >>"$work/summary"
  echo "$label max RSS: lwFTPClient $((kib / 1024)) MiB, curl $((curl_kib / 1024)) MiB (target < 72 MiB)" >>"$work/summary"
  [ "$got" = "$want" ] || { echo "$label: expected $want, got $got" >>"$work/summary"; failed=1; }
  [ "$kib" -lt $((72 * 1024)) ] || failed=1
}
listing "Listing of 1.3 GB" $((1300 * 1024 * 1024)) fail
listing "Listing of 48 MiB" $((48 * 1024 * 1024)) ok

echo
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/summary"
cat "$work/summary"
exit $failed
