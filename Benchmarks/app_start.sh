#!/usr/bin/env bash
# The desktop app's start-up and idle memory, side by side with the floor (a
# minimal Qt Quick window of the same size), under xvfb-run, on one scene-graph
# backend per run (software by default; BACKEND=gl for Mesa's llvmpipe):
#   - first frame: from launch to the window's first frameSwapped, median of RUNS
#   - session window: from `zephra-one --open DIR` to the first frame that shows
#     DIR's session (a trusted folder, a provider that needs no key), median of RUNS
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
# Its own runtime folder: a running app of the user must not be handed the launch.
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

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

# A project the app trusts and a provider that starts without a key (its
# server is never asked: no prompt is sent).
project="$scratch/project"
mkdir -p "$project" "$XDG_DATA_HOME/Zephra Code"
python3 - "$XDG_DATA_HOME/Zephra Code/preferences.json" "$project" <<'PY'
import base64, json, sys
path, project = sys.argv[1:3]
settings = {"provider": "openai-compatible", "model": "bench", "baseURL": "http://127.0.0.1:9/v1"}
json.dump({"providerSettings": base64.b64encode(json.dumps(settings).encode()).decode(),
           "trustedFolders": [project]}, open(path, "w"))
PY
session_frame() {
  ZEPHRA_LAUNCH_NS=$(date +%s%N) "$app" --open "$project" --exit-after-first-frame 2>/dev/null \
    | awk '/^first-frame-ms/ { print $2 }'
}
session_frame >/dev/null
session_ms=$(for _ in $(seq "$runs"); do session_frame; done | median)

idle_kb() {
  "$1" --exit-after 10 2>/dev/null | awk '/^idle-rss-kb/ { print $2 }'
}
floor_kb=$(idle_kb "$floor")
app_kb=$(idle_kb "$app")

backend=${BACKEND:-software}
printf '%-28s %12s %12s %8s\n' "($backend, median of $runs)" floor zephra-one ratio
printf '%-28s %12s %12s %8s\n' "first frame (ms)" "$floor_ms" "$app_ms" "$(awk -v a="$app_ms" -v f="$floor_ms" 'BEGIN { printf "%.2f", a / f }')"
printf '%-28s %12s %12s %8s\n' "session window --open (ms)" "$floor_ms" "$session_ms" "$(awk -v a="$session_ms" -v f="$floor_ms" 'BEGIN { printf "%.2f", a / f }')"
printf '%-28s %12s %12s %8s\n' "idle resident after 10 s (MB)" "$((floor_kb / 1024))" "$((app_kb / 1024))" \
  "$(awk -v a="$app_kb" -v f="$floor_kb" 'BEGIN { printf "%.2f", a / f }')"
