#!/usr/bin/env bash
# What ./dev tells a newcomer before it builds anything: its usage for --help, the apt-get line
# to run as root when a package is missing and it is not root, and a tool found too old. Stand-ins
# for id, dpkg-query and node on PATH play the machine.
#
#   dev-checks-test.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail

source=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# stand_in NAME BODY: a shell script NAME on the scratch PATH.
stand_in() { printf '#!/bin/sh\n%s\n' "$2" > "$scratch/bin/$1"; chmod +x "$scratch/bin/$1"; }

# run_dev EXPECTED_STATUS WHAT ARGS...: ./dev's output goes to $scratch/out.
run_dev() {
  local expected=$1 what=$2 status=0
  shift 2
  PATH=$scratch/bin:$PATH timeout 60 "$source/dev" "$@" >"$scratch/out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || fail "$what: exit $status, not $expected: $(cat "$scratch/out")"
}

expect_output() {  # WHAT TEXT
  grep -qF -- "$2" "$scratch/out" || fail "$1: no '$2' in: $(cat "$scratch/out")"
}

for args in "--help" "-h" "test --help" "demo --help" "build -h" "fuzz --help"; do
  # shellcheck disable=SC2086
  run_dev 0 "./dev $args" $args
  expect_output "./dev $args" "./dev test [--preset asan|tsan]"
done
run_dev 2 "./dev demo with an argument" demo extra
expect_output "./dev demo with an argument" "takes no arguments"

stand_in id '[ "$1" = -u ] && { echo 1000; exit 0; }; exec /usr/bin/id "$@"'
stand_in dpkg-query '[ "$3" = chromium ] && exit 1; exec /usr/bin/dpkg-query "$@"'
run_dev 1 "a missing package as an ordinary user" test
expect_output "the apt-get line" "  apt-get install -y --no-install-recommends chromium"
expect_output "the apt-get line" "as root"
grep -q sudo "$scratch/out" && fail "the apt-get line names sudo: $(cat "$scratch/out")"
rm "$scratch/bin/id" "$scratch/bin/dpkg-query"

for version in v16.20.2 v17.9.1; do
  stand_in node "echo $version"
  run_dev 1 "Node.js $version" build
  expect_output "Node.js $version" "is Node.js ${version#v}; the browser tests need 18 or newer"
done
stand_in node 'echo v18.19.0'
stand_in cmake 'echo "cmake version 3.18.4"'
run_dev 1 "CMake 3.18" build
expect_output "CMake 3.18" "is CMake 3.18.4; the build needs 3.25 or newer"

[ "$failures" -eq 0 ] || exit 1
echo "dev checks passed"
