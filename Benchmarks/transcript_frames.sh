#!/usr/bin/env bash
# The session view's frames and memory per transcript row, under xvfb-run
# (Benchmarks/TranscriptFramesBenchmark.cpp hosts the app's SessionView):
#   - a 5,000-token answer streamed into 10,000 stored rows: frame times
#     (update request to swap), frame intervals and the GUI thread's CPU time
#     per frame (goals: frame time p95 under 16 ms, under 4 ms of GUI thread
#     a frame)
#   - the 10,000 rows scrolled from top to bottom as a dragged scroll bar
#     does, and 1,500 wheel steps of 120 px (goal: no frame over 33 ms)
#   - resident memory at 1,000 and at 10,000 rows, median of RUNS, and the
#     difference per 1,000 rows (goal: under 10 MB)
# The machine's load is printed with each figure. RENDER_LOOP (default: the
# one Qt picks) and BACKEND (default: Qt's; "software" for the software
# renderer) choose the scene graph the way the app would be run.
# Release build in build/bench-app, or in ZEPHRA_BENCH_BUILD (ZEPHRA_BENCH_NO_BUILD=1:
# its binaries as they are).
#
#   Benchmarks/transcript_frames.sh [RUNS]
set -euo pipefail
runs=${1:-3}
targets=(TranscriptFramesBenchmark)
source "$(dirname "$0")/app_prelude.sh" "$@"
bench="$build/Benchmarks/TranscriptFramesBenchmark"
if [ -n "${RENDER_LOOP:-}" ]; then export QSG_RENDER_LOOP=$RENDER_LOOP; fi
if [ -n "${BACKEND:-}" ]; then export QT_QUICK_BACKEND=$BACKEND; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch"

echo "== streaming into 10,000 rows (load $(cut -d' ' -f1-3 /proc/loadavg))"
"$bench" --rows 10000 --measure stream 2>/dev/null
echo "== scrolling 10,000 rows (load $(cut -d' ' -f1-3 /proc/loadavg))"
"$bench" --rows 10000 --measure scroll 2>/dev/null
"$bench" --rows 10000 --measure scroll --step 120 --steps 1500 2>/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
resident() { "$bench" --rows "$1" --measure memory 2>/dev/null | awk '/^resident-kb/ { print $2 }'; }
: >"$scratch/small" >"$scratch/large"
for _ in $(seq "$runs"); do
  resident 1000 >>"$scratch/small"
  resident 10000 >>"$scratch/large"
done
small=$(median <"$scratch/small")
large=$(median <"$scratch/large")
echo "== resident memory (median of $runs, load $(cut -d' ' -f1-3 /proc/loadavg))"
awk -v s="$small" -v l="$large" 'BEGIN {
  printf "1,000 rows %.1f MB, 10,000 rows %.1f MB: %.2f MB per 1,000 rows\n", s / 1024, l / 1024, (l - s) / 9 / 1024 }'
