# Pieces the web server's bench scripts share (sourced; `python` and `script` set by the caller).

# require_files FILE...: each must exist (a build made first).
require_files() {
  local file
  for file in "$@"; do
    [ -e "$file" ] || { echo "$script: no $file; build first (cmake --build --preset default)" >&2; exit 1; }
  done
}

# require_tools TOOL...: each on PATH (./dev installs them).
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$script: $tool is missing (./dev installs it)" >&2; exit 1; }
  done
}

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
