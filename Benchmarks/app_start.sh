#!/usr/bin/env bash
# The desktop app's start-up and idle memory, side by side with the floor (a
# minimal Qt Quick window of the same size), under xvfb-run, on one scene-graph
# backend per run (software by default; BACKEND=gl for Mesa's llvmpipe):
#   - first frame: from launch to the window's first frameSwapped, median of RUNS
#   - idle memory: resident set after 10 s with the design gallery open
# Release build in build/bench-app.
#
#   Benchmarks/app_start.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
build="$root/build/bench-app"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target zephra-one QuickWindowFloor >/dev/null
app="$build/Sources/ZephraOne/zephra-one"
# One X server for the whole run, so its start-up is not timed.
if [ -z "${ZEPHRA_BENCH_IN_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x1000x24" env ZEPHRA_BENCH_IN_XVFB=1 "$0" "$@"
fi
floor="$build/Benchmarks/QuickWindowFloor"

export QSG_RENDER_LOOP=basic
if [ "${BACKEND:-software}" = software ]; then export QT_QUICK_BACKEND=software; fi
# The app must not read or write the user's preferences: a scratch home.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch"

first_frame() { # binary → milliseconds
  ZEPHRA_LAUNCH_NS=$(date +%s%N) "$1" --exit-after-first-frame 2>/dev/null \
    | awk '/^first-frame-ms/ { print $2 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One warm-up of each so both read their libraries from the page cache.
first_frame "$floor" >/dev/null
first_frame "$app" >/dev/null
floor_ms=$(for _ in $(seq "$runs"); do first_frame "$floor"; done | median)
app_ms=$(for _ in $(seq "$runs"); do first_frame "$app"; done | median)

idle_kb() {
  "$1" --exit-after 10 2>/dev/null | awk '/^idle-rss-kb/ { print $2 }'
}
floor_kb=$(idle_kb "$floor")
app_kb=$(idle_kb "$app")

backend=${BACKEND:-software}
printf '%-28s %12s %12s %8s\n' "($backend, median of $runs)" floor zephra-one ratio
printf '%-28s %12s %12s %8s\n' "first frame (ms)" "$floor_ms" "$app_ms" "$(awk -v a="$app_ms" -v f="$floor_ms" 'BEGIN { printf "%.2f", a / f }')"
printf '%-28s %12s %12s %8s\n' "idle resident after 10 s (MB)" "$((floor_kb / 1024))" "$((app_kb / 1024))" \
  "$(awk -v a="$app_kb" -v f="$floor_kb" 'BEGIN { printf "%.2f", a / f }')"
