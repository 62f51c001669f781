#!/usr/bin/env bash
# Builds the program and starts the command-line agent in the folder this
# script was called from (the agent works in its current folder). Until the
# desktop app exists this builds every module.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
"$repo/scripts/setup.sh" >&2
build="$repo/build/release"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF >/dev/null
cmake --build "$build" >&2
exec "$build/Sources/zephra-code/zephra-code" "$@"
