#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, builds the example consumer against that prefix
# alone (find_package, then pkg-config), and runs both against the sandbox web site.
#
#   consumer-test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR [SANITIZER_FLAGS]
#
# A sanitizer build's libraries need the consumer built with the same sanitizer flags.
set -euo pipefail

build=$1 source=$2 scratch=$3 sanitize=${4:-}
python=/usr/bin/python3
rm -rf "$scratch"
mkdir -p "$scratch"
# The prefix of examples/README.md, $HOME/loomwire, with HOME in the scratch folder.
home=$scratch/home
prefix=$home/loomwire
mkdir -p "$home"

# The peers the examples run against, stopped however the test ends.
peer_pids=()
cleanup() {
  local pid
  for pid in "${peer_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

step() { echo "== $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

step "no internal header is installed"
installed=$(cd "$prefix/include/loomwire" && ls)
for header in $installed; do
  found=
  for dir in "$source"/platform/net/*/include "$source"/platform/console/include; do
    [ -f "$dir/$header" ] && found=1
  done
  [ -n "$found" ] || { echo "not a public header: $header" >&2; exit 1; }
done
if grep -lE '#include <(boost|openssl|curses|ncurses|panel)' "$prefix"/include/loomwire/*.h; then
  echo "an installed header includes a dependency's header" >&2; exit 1
fi

step "the library carries a versioned SONAME"
soname=$(objdump -p "$prefix"/lib/libloomwire.so | awk '/SONAME/ {print $2}')
[[ $soname == libloomwire.so.* ]] || { echo "SONAME is '$soname'" >&2; exit 1; }

# Every example, each in a build folder of its own (fetchstatus's is cmake-build).
examples=(fetchstatus apiclient helloplugin wsecho ftpput)
for example in "${examples[@]}"; do
  step "build $example with find_package"
  folder=$scratch/cmake-build
  [ "$example" = fetchstatus ] || folder=$scratch/$example-build
  env -u CMAKE_PREFIX_PATH cmake -S "$source/examples/$example" -B "$folder" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$sanitize" \
    >"$scratch/$example-configure.log"
  cmake --build "$folder" >"$scratch/$example-build.log" ||
    { cat "$scratch/$example-build.log" >&2; exit 1; }
done

step "the settings are under the prefix's etc/loomwire, none beside the programs"
for name in fetchdemo.settings postdemo.settings wschat.settings webcheckout.settings; do
  [ -f "$prefix/etc/loomwire/$name" ] || { echo "no etc/loomwire/$name" >&2; exit 1; }
done
if ls "$prefix"/bin/*.settings "$prefix"/lib/loomwire/*.settings 2>/dev/null; then
  echo "settings left beside the programs" >&2; exit 1
fi

# examples/README.md's pkg-config block, run as it stands (but for its last line, which needs a
# server): in a copy of examples/, with HOME in the scratch folder and only the prefix's .pc
# files seen. A sanitizer build adds its flags to g++.
step "build with pkg-config, as examples/README.md says"
block=$(awk '/consumer-test.sh runs the next block/ {marked = 1; next}
             marked && /^```/ {if (inside) exit; inside = 1; next}
             inside {print}' "$source/examples/README.md")
[[ $block == *pkg-config* ]] || { echo "no pkg-config block in examples/README.md" >&2; exit 1; }
printf '%s\n' "$block" | sed 's/^/  | /'
cp -r "$source/examples" "$scratch/examples"
(
  cd "$scratch/examples"
  export HOME=$home PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
  g++() { command g++ $sanitize "$@"; }
  export sanitize
  export -f g++
  bash -euo pipefail -c "$(printf '%s\n' "$block" | sed '$d')"
)
mv "$home/loomwire-build/fetchstatus-pc" "$scratch/fetchstatus-pc"
step "the build wrote nothing into the examples folder"
diff -r "$source/examples" "$scratch/examples" || { echo "the build wrote into examples/" >&2; exit 1; }

# Starts a peer in the background and waits for its ready file (or its end): start_peer NAME
# READY_FILE COMMAND...
start_peer() {
  local name=$1 ready=$2
  shift 2
  "$@" >"$scratch/$name.out" 2>&1 &
  peer_pids+=($!)
  for _ in $(seq 400); do
    [ -s "$ready" ] && return 0
    kill -0 "${peer_pids[-1]}" 2>/dev/null || { cat "$scratch/$name.out" >&2; exit 1; }
    sleep 0.05
  done
  echo "$name did not start within 20 s" >&2
  cat "$scratch/$name.out" >&2
  exit 1
}
# A field of a JSON ready file.
ready_field() { "$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

step "start the sandbox site"
start_peer site "$scratch/site.ready" "$python" "$source/sandbox/site.py" --http-port 0 \
  --https-port -1 --cert-dir "$scratch/certs" --ready-file "$scratch/site.ready"
port=$(ready_field "$scratch/site.ready" http_port)

for program in "$scratch/cmake-build/fetchstatus" "$scratch/fetchstatus-pc"; do
  step "run $(basename "$program")"
  out=$(env -u LD_LIBRARY_PATH "$program" "http://127.0.0.1:$port/")
  echo "$out"
  [[ $out == "200 HTTP/1.1 200 OK"* ]] || { echo "unexpected output" >&2; exit 1; }
done
step "run apiclient: the JSON API with its token, and a download with progress"
out=$(env -u LD_LIBRARY_PATH "$scratch/apiclient-build/apiclient" "http://127.0.0.1:$port" demo-token /size/3m \
      "$scratch/download.bin")
echo "$out"
[[ $out == *'200 application/json: {"user": "demo"'* ]] || { echo "unexpected API answer" >&2; exit 1; }
[ "$(stat -c %s "$scratch/download.bin")" = 3145728 ] || { echo "the download is not whole" >&2; exit 1; }
if env -u LD_LIBRARY_PATH "$scratch/apiclient-build/apiclient" "http://127.0.0.1:$port" wrong-token /size/1k \
     "$scratch/no.bin" >/dev/null 2>&1; then
  echo "a wrong token was taken" >&2; exit 1
fi
step "run the installed lwhttp"
out=$(env -u LD_LIBRARY_PATH "$prefix/bin/lwhttp" -s --oauth2-bearer demo-token "http://127.0.0.1:$port/api/whoami")
[[ $out == '{"user": "demo"'* ]] || { echo "installed lwhttp: $out" >&2; exit 1; }

step "run the installed fetchdemo (it finds its libraries through its RPATH)"
out=$(env -u LD_LIBRARY_PATH "$prefix/bin/fetchdemo" "http://127.0.0.1:$port/" </dev/null | head -5)
echo "$out"
grep -q "200" <<<"$out" || { echo "installed fetchdemo did not fetch the page" >&2; exit 1; }
step "run the installed lwhttpd with the helloplugin example's plug-in"
mkdir -p "$scratch/www"
start_peer lwhttpd "$scratch/lwhttpd.ready" env -u LD_LIBRARY_PATH "$prefix/bin/lwhttpd" \
  --root "$scratch/www" --listen 127.0.0.1:0 --plugin "$scratch/helloplugin-build/libhelloplugin.so" \
  --ready-file "$scratch/lwhttpd.ready"
out=$(curl -sS --max-time 20 "http://127.0.0.1:$(ready_field "$scratch/lwhttpd.ready" port)/prg/Hello?name=ann%20%3Cb%3E")
echo "$out"
[ "$out" = "hello ann <b>" ] || { echo "unexpected answer from the plug-in" >&2; exit 1; }

step "run wsecho against the sandbox echo server"
start_peer echo "$scratch/echo.ready" "$python" "$source/sandbox/echo-server.py" --port 0 \
  --tls-port -1 --ready-file "$scratch/echo.ready"
out=$(env -u LD_LIBRARY_PATH "$scratch/wsecho-build/wsecho" \
      "ws://127.0.0.1:$(ready_field "$scratch/echo.ready" port)/echo" "hello over WebSocket")
echo "$out"
[ "$out" = "hello over WebSocket" ] || { echo "unexpected echo" >&2; exit 1; }

step "run ftpput against the sandbox FTP server (FTPS, protected data channel)"
start_peer ftp "$scratch/ftp.ready" "$python" "$source/sandbox/ftp_server.py" --port 0 \
  --cert-dir "$scratch/certs" --settings "$source/sandbox/ftp-server.settings" \
  --temp-dir "$scratch" --ready-file "$scratch/ftp.ready"
head -c 300000 /dev/urandom >"$scratch/upload.bin"
out=$(env -u LD_LIBRARY_PATH SSL_CERT_FILE="$(ready_field "$scratch/ftp.ready" ca_file)" \
      FTPPUT_PASSWORD=loom-ftp "$scratch/ftpput-build/ftpput" \
      "ftps://localhost:$(ready_field "$scratch/ftp.ready" port)" demo "$scratch/upload.bin")
echo "$out"
[[ $out == "upload.bin: 300000 bytes in "* ]] || { echo "unexpected ftpput output" >&2; exit 1; }
grep -q "upload.bin" <<<"$out" || { echo "the listing lacks the file" >&2; exit 1; }
cmp "$scratch/upload.bin" "$(ready_field "$scratch/ftp.ready" home)/upload.bin" ||
  { echo "the uploaded file differs" >&2; exit 1; }
echo "consumer test passed"
