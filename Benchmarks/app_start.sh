#!/usr/bin/env bash
# The desktop app's start-up and idle memory, side by side with the floor (a
# minimal Qt Quick window of the same size), under xvfb-run, on one scene-graph
# backend per run (software by default; BACKEND=gl for Mesa's llvmpipe):
#   - first frame: from launch to the window's first frameSwapped
#   - session window: from `zephra-one --open DIR` to the first frame that shows
#     DIR's session (a trusted folder, a provider that needs no key)
#   - idle memory: resident set after 10 s with the design gallery open
# Floor and app run in turns, run by run, timed the same way; medians of RUNS,
# with the process's CPU time (user + system, to its exit) beside the wall
# time and the machine's load before and after.
# Release build in build/bench-app, or in ZEPHRA_BENCH_BUILD (an existing
# build folder is used as it is configured; ZEPHRA_BENCH_NO_BUILD=1: its
# binaries as they are). ZEPHRA_BENCH_BASELINE names an earlier zephra-one
# (a copy of its folder, with Fonts/ and Icons/ beside it), run in the same
# turns, so a change is compared before and after under the same load.
#
#   Benchmarks/app_start.sh [RUNS]
set -euo pipefail
runs=${1:-7}
targets=(zephra-one QuickWindowFloor)
source "$(dirname "$0")/app_prelude.sh" "$@"
app="$build/Sources/ZephraOne/zephra-one"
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
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# A project the app trusts and a provider that starts without a key (its
# server is never asked: no prompt is sent).
project="$scratch/project"
mkdir -p "$project"
"$root/scripts/provider-preferences.py" "$XDG_DATA_HOME/Zephra Code/preferences.json" openai-compatible bench \
  --base-url http://127.0.0.1:9/v1 --trust "$project"

# binary [arguments] → "wall-ms cpu-ms"
first_frame() {
  local out="$scratch/out" times="$scratch/times"
  TIMEFORMAT='%3U %3S'
  { time ZEPHRA_LAUNCH_NS=$(date +%s%N) "$@" --exit-after-first-frame >"$out" 2>/dev/null; } 2>"$times"
  awk -v t="$(cat "$times")" '/^first-frame-ms/ { split(t, c, " "); printf "%s %.0f\n", $2, (c[1] + c[2]) * 1000 }' "$out"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One warm-up of each so all read their libraries from the page cache.
first_frame "$floor" >/dev/null
first_frame "$app" >/dev/null
first_frame "$app" --open "$project" >/dev/null
baseline="${ZEPHRA_BENCH_BASELINE:-}"
if [ -n "$baseline" ]; then
  first_frame "$baseline" >/dev/null
  first_frame "$baseline" --open "$project" >/dev/null
fi
: >"$scratch/floor" >"$scratch/app" >"$scratch/session" >"$scratch/base-app" >"$scratch/base-session"
for _ in $(seq "$runs"); do
  first_frame "$floor" >>"$scratch/floor"
  if [ -n "$baseline" ]; then
    first_frame "$baseline" >>"$scratch/base-app"
    first_frame "$baseline" --open "$project" >>"$scratch/base-session"
  fi
  first_frame "$app" >>"$scratch/app"
  first_frame "$app" --open "$project" >>"$scratch/session"
done
wall() { cut -d' ' -f1 "$1" | median; }
cpu() { cut -d' ' -f2 "$1" | median; }

idle_kb() {
  "$1" --exit-after 10 2>/dev/null | awk '/^idle-rss-kb/ { print $2 }'
}
floor_kb=$(idle_kb "$floor")
app_kb=$(idle_kb "$app")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

ratio() { awk -v a="$1" -v f="$2" 'BEGIN { printf "%.2f", a / f }'; }
backend=${BACKEND:-software}
echo "load average before: $load_before, after: $load_after ($(nproc) CPUs)"
printf '%-30s %12s %12s %8s %18s\n' "($backend, median of $runs)" floor zephra-one ratio "cpu ms floor/app"
printf '%-30s %12s %12s %8s %18s\n' "first frame (ms)" "$(wall "$scratch/floor")" "$(wall "$scratch/app")" \
  "$(ratio "$(wall "$scratch/app")" "$(wall "$scratch/floor")")" "$(cpu "$scratch/floor")/$(cpu "$scratch/app")"
printf '%-30s %12s %12s %8s %18s\n' "session window --open (ms)" "$(wall "$scratch/floor")" "$(wall "$scratch/session")" \
  "$(ratio "$(wall "$scratch/session")" "$(wall "$scratch/floor")")" "$(cpu "$scratch/floor")/$(cpu "$scratch/session")"
if [ -n "$baseline" ]; then
  for row in "first frame, baseline (ms):base-app" "session window, baseline (ms):base-session"; do
    printf '%-30s %12s %12s %8s %18s\n' "${row%%:*}" "$(wall "$scratch/floor")" "$(wall "$scratch/${row##*:}")" \
      "$(ratio "$(wall "$scratch/${row##*:}")" "$(wall "$scratch/floor")")" "$(cpu "$scratch/floor")/$(cpu "$scratch/${row##*:}")"
  done
fi
printf '%-30s %12s %12s %8s\n' "idle resident after 10 s (MB)" "$((floor_kb / 1024))" "$((app_kb / 1024))" \
  "$(ratio "$app_kb" "$floor_kb")"
