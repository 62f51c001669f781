#!/usr/bin/env bash
# Builds the desktop app and starts it on the folder this script was called
# from; when the app already runs, the folder opens in it. With --cli first,
# builds and starts the command-line agent instead, in this folder, with the
# remaining arguments. Installs only what building and running need, and
# nothing when all is there.
#
#   scripts/run.sh                 the app, on the current folder
#   scripts/run.sh --cli [ARGS…]   the command-line agent
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
"$repo/scripts/setup.sh" run >&2
build="$repo/build/release"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF >/dev/null
if [ "${1:-}" = "--cli" ]; then
  shift
  cmake --build "$build" --target zephra-code >&2
  exec "$build/Sources/zephra-code/zephra-code" "$@"
fi
cmake --build "$build" --target zephra-one >&2
exec "$build/Sources/ZephraOne/zephra-one" --open "$PWD" "$@"
