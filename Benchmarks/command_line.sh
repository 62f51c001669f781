#!/usr/bin/env bash
# zephra-code from process start to exit, 50 runs each, in one run:
# --version, -p against a local Anthropic stand-in, the stand-in's reply alone,
# and node -e 0 as the floor of Node-based command-line agents.
#
#   Benchmarks/command_line.sh            RUNS=50 BUILD_DIR=build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target zephra-code CommandLineBenchmark >/dev/null
"$build/Benchmarks/CommandLineBenchmark" "$build/Sources/zephra-code/zephra-code" "${RUNS:-50}"
