# Sourced by provider_stream.sh and gateway_stream.sh, from the repository's
# root, with `build` set: builds RecordingStreamServer and the given targets
# (Release), reads SERVER_CPUS and CLIENT_CPUS into `server_pin` and
# `client_pin`, and makes the scratch folder `work`, removed on exit with the
# server.
#
# start_stream_server KIND MEGABYTES NAME starts the server of a recorded
# reply (see RecordingStreamServer.cpp) and sets `url`, `bytes` and `events`;
# NAME is what a failure to start calls it.

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target RecordingStreamServer "$@" >/dev/null

server_pin=()
client_pin=()
[ -n "${SERVER_CPUS:-}" ] && server_pin=(taskset -c "$SERVER_CPUS")
[ -n "${CLIENT_CPUS:-}" ] && client_pin=(taskset -c "$CLIENT_CPUS")

work=$(mktemp -d)
server_pid=""
# The server ends by our SIGTERM; its status (143) is not the script's.
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start_stream_server() {
  "${server_pin[@]}" "$build/Benchmarks/RecordingStreamServer" "$1" "$2" >"$work/server.out" &
  server_pid=$!
  for _ in $(seq 600); do
    grep -q '^events ' "$work/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "$3 did not start" >&2; exit 1; }
    sleep 0.1
  done
  local port
  port=$(awk '/^port /{print $2}' "$work/server.out")
  bytes=$(awk '/^bytes /{print $2}' "$work/server.out")
  events=$(awk '/^events /{print $2}' "$work/server.out")
  url="http://127.0.0.1:$port"
}
