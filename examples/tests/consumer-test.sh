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

site_pid=
cleanup() { [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null; wait 2>/dev/null || true; }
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

step "build with find_package"
env -u CMAKE_PREFIX_PATH cmake -S "$source/examples/fetchstatus" -B "$scratch/cmake-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$sanitize" >"$scratch/cmake-configure.log"
cmake --build "$scratch/cmake-build" >"$scratch/cmake-build.log"
env -u CMAKE_PREFIX_PATH cmake -S "$source/examples/apiclient" -B "$scratch/cmake-build-api" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$sanitize" >"$scratch/cmake-configure-api.log"
cmake --build "$scratch/cmake-build-api" >"$scratch/cmake-build-api.log"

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

step "start the sandbox site"
ready=$scratch/site.ready
"$python" "$source/sandbox/site.py" --http-port 0 --https-port -1 --cert-dir "$scratch/certs" \
  --ready-file "$ready" >"$scratch/site.out" 2>&1 &
site_pid=$!
for _ in $(seq 400); do
  [ -s "$ready" ] && break
  kill -0 "$site_pid" 2>/dev/null || { cat "$scratch/site.out" >&2; exit 1; }
  sleep 0.05
done
port=$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["http_port"])' "$ready")

for program in "$scratch/cmake-build/fetchstatus" "$scratch/fetchstatus-pc"; do
  step "run $(basename "$program")"
  out=$(env -u LD_LIBRARY_PATH "$program" "http://127.0.0.1:$port/")
  echo "$out"
  [[ $out == "200 HTTP/1.1 200 OK"* ]] || { echo "unexpected output" >&2; exit 1; }
done
step "run apiclient: the JSON API with its token, and a download with progress"
out=$(env -u LD_LIBRARY_PATH "$scratch/cmake-build-api/apiclient" "http://127.0.0.1:$port" demo-token /size/3m \
      "$scratch/download.bin")
echo "$out"
[[ $out == *'200 application/json: {"user": "demo"'* ]] || { echo "unexpected API answer" >&2; exit 1; }
[ "$(stat -c %s "$scratch/download.bin")" = 3145728 ] || { echo "the download is not whole" >&2; exit 1; }
if env -u LD_LIBRARY_PATH "$scratch/cmake-build-api/apiclient" "http://127.0.0.1:$port" wrong-token /size/1k \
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
echo "consumer test passed"
