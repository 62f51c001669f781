#!/usr/bin/env bash
# Builds the program and starts it. Until the desktop app exists this builds
# every module and starts the command-line agent.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF >/dev/null
cmake --build "$build"
exec "$build/Sources/zephra-code/zephra-code" "$@"
