#!/bin/bash
# Remote MCP: the event-stream parser, and echo round trips through our
# streamable HTTP and event-stream transports to server-everything on loopback,
# beside the MCP SDK's TypeScript client on the same servers.
# Usage: Benchmarks/mcp_remote.sh <build dir with -DZEPHRA_BENCHMARKS=ON> [calls]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build dir}
calls=${2:-500}
bench="$build/Benchmarks/MCPRemoteBenchmark"
server="$root/Tests/Peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js"
preload="$root/Tests/Peers/loopback_only.cjs"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done; return 1; }

"$bench" parse 64
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for mode in streamableHttp sse; do
    port=$(free_port)
    PORT=$port node -r "$preload" "$server" "$mode" >/dev/null 2>&1 &
    pids+=($!)
    wait_port "$port"
    if [ "$mode" = sse ]; then
        "$bench" sse "http://127.0.0.1:$port/sse" "$calls"
        node "$root/Benchmarks/mcp_sdk_remote_echo.mjs" sse "http://127.0.0.1:$port/sse" "$calls"
    else
        "$bench" echo "http://127.0.0.1:$port/mcp" "$calls"
        node "$root/Benchmarks/mcp_sdk_remote_echo.mjs" http "http://127.0.0.1:$port/mcp" "$calls"
    fi
done
