#!/usr/bin/env bash
# Builds the command-line agent and starts it in the folder this script was
# called from (the agent works in its current folder); arguments pass through.
# Installs only what building and running need, and nothing when all is there.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
"$repo/scripts/setup.sh" run >&2
build="$repo/build/release"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF >/dev/null
cmake --build "$build" --target zephra-code >&2
exec "$build/Sources/zephra-code/zephra-code" "$@"
