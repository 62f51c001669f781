#!/usr/bin/env bash
# MCP over stdio with server-everything, side by side in one run:
# (a) 1,000 "echo" round trips through our client and through the official
# TypeScript client of the MCP SDK, each on its own server process, median
# and p90 of each; (b) start-up plus tool listing of five servers at once
# through the server manager against one server started alone (the median of
# every single start), and
# the same through the SDK's client, which shows what the machine's load
# allows (node's start-up is CPU-bound: five at once need five free cores).
#
#   Benchmarks/mcp_stdio.sh            CALLS=1000 SERVERS=5 ROUNDS=5 BUILD_DIR=build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
calls=${CALLS:-1000}
servers=${SERVERS:-5}
rounds=${ROUNDS:-5}
build=${BUILD_DIR:-build/bench}
server=$PWD/Tests/Peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target MCPBenchmark >/dev/null
if [ ! -f "$server" ]; then
  (cd Tests/Peers && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$build/Benchmarks/MCPBenchmark" echo "$server" "$calls"
node Benchmarks/mcp_sdk_echo.mjs "$server" "$calls"
"$build/Benchmarks/MCPBenchmark" startup "$server" "$servers" "$rounds"
node Benchmarks/mcp_sdk_startup.mjs "$server" "$servers" "$rounds"
