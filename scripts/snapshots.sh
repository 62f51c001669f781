#!/usr/bin/env bash
# Draws every view in every state that has a fixture to a PNG, offscreen with
# the software scene graph, in both appearances:
#   build/snapshots/<View>-<state>-<dark|light>.png
# Fixtures live in Sources/ZephraOne/Fixtures/<View>/<state>.json. A view that
# fails to load, or any QML warning or error while drawing it, fails the run.
#
#   scripts/snapshots.sh [ZEPHRA_ONE_BINARY] [OUTPUT_FOLDER] [K/N]
#
# With K/N only the K-th of every N fixtures is drawn, so that N runs side
# by side share the work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-}
out=${2:-"$root/build/snapshots"}
shard=${3:-1/1}
shard_index=$(( ${shard%/*} - 1 ))
shard_count=${shard#*/}
if [ -z "$binary" ]; then
  build="$root/build/test"
  [ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$build" --target zephra-one >/dev/null
  binary="$build/Sources/ZephraOne/zephra-one"
fi
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
# The leak checker reports Qt's and Mesa's one-time allocations, not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
mkdir -p "$out"

failed=0
count=0
position=0
for fixture in "$root"/Sources/ZephraOne/Fixtures/*/*.json; do
  position=$((position + 1))
  [ $(( (position - 1) % shard_count )) -eq "$shard_index" ] || continue
  view=$(basename "$(dirname "$fixture")")
  state=$(basename "$fixture" .json)
  for appearance in light dark; do
    png="$out/$view-$state-$appearance.png"
    if ! log=$("$binary" --snapshot "$fixture" --appearance "$appearance" --out "$png" 2>&1); then
      echo "FAILED $view/$state ($appearance)"
      echo "$log" | sed 's/^/  /'
      failed=$((failed + 1))
    else
      count=$((count + 1))
    fi
  done
done
echo "snapshots: $count written to $out, $failed failed"
[ "$failed" -eq 0 ]
