#!/usr/bin/env bash
# Builds the API reference into OUT and fails on any Doxygen warning (a public member without a
# description, a broken reference, a bad input) but those about the headers listed as not yet
# described, whose warnings are counted and shown.
#
#   check-reference.sh SOURCE_DIR OUT
set -euo pipefail

source=$1 out=$2
# Without Doxygen (./dev installs it) there is nothing to check: skipped, with the reason.
command -v doxygen >/dev/null || { echo "doxygen is not installed: the reference is not built"; exit 77; }
# Headers whose public members are not all described yet (paths from the top of the tree).
not_yet_described=(
  platform/net/http/include/lwForm.h
  platform/net/http/include/lwHTTPClient.h
  platform/net/http/include/lwHTTPRequest.h
  platform/net/http/include/lwHTTPResponse.h
  platform/net/websocket/include/lwWebSocket.h
  platform/net/server/include/lwServerOptions.h
  platform/net/server/include/lwWebServer.h
)

rm -rf "$out"
mkdir -p "$out"
(cd "$source" && LW_DOCS_OUT=$out doxygen docs/Doxyfile)
[ -f "$out/html/index.html" ] || { echo "no reference written to $out/html" >&2; exit 1; }

pattern=$(printf '%s\n' "${not_yet_described[@]}" | sed "s|^|^$source/|; s|\$|:|")
pending=$(grep -c -f <(printf '%s\n' "$pattern") "$out/warnings.log" || true)
failing=$(grep -v -f <(printf '%s\n' "$pattern") "$out/warnings.log" || true)
echo "warnings in headers not yet described: $pending"
if [ -n "$failing" ]; then
  echo "Doxygen warnings:" >&2
  sed "s|^$source/||" <<<"$failing" >&2
  exit 1
fi
echo "the reference has no warnings for the described headers"
