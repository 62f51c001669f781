#!/usr/bin/env bash
# The session view model's GUI-thread measures, interleaved RUNS times:
# (a) cost per event at 100 and at 10,000 rows, (b) the recorded ~50 MB
# Anthropic stream (about 300,000 events) through the real engine, the bridge
# and the view model: the GUI thread's CPU share of the stream's wall time and
# its batches per second, (c) opening the 33,509-message session. Prints the
# medians beside their goals, with the load average.
#
#   Benchmarks/session_view_model.sh         RUNS=5 MEGABYTES=50 BUILD_DIR=build/bench
#
# On a shared machine pin the server and the app to separate CPUs, e.g.
# SERVER_CPUS=6 CLIENT_CPUS=7.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
megabytes=${MEGABYTES:-50}
build=${BUILD_DIR:-build/bench}

source Benchmarks/stream_server.sh SessionViewModelBenchmark
start_stream_server anthropic "$megabytes" "the stream server"
echo "stream: $bytes bytes, $events model events, $runs rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs"

# The long session opens in a process of its own, so that what the stream
# measures leave resident does not count in its resident size.
for round in $(seq "$runs"); do
  ZEPHRA_ANTHROPIC_URL="$url" QT_QPA_PLATFORM=offscreen "${client_pin[@]}" \
    "$build/Benchmarks/SessionViewModelBenchmark" --benchmark_filter='^(StreamIntoSession|FloodOfEvents|EngineStream)' \
    --benchmark_format=json >"$work/round-$round.json"
  QT_QPA_PLATFORM=offscreen "${client_pin[@]}" \
    "$build/Benchmarks/SessionViewModelBenchmark" --benchmark_filter='^OpenLongSession' \
    --benchmark_format=json >"$work/round-$round-open.json"
done

python3 - "$work" "$events" <<'PY'
import glob, json, re, statistics, sys
work, events = sys.argv[1], int(sys.argv[2])
rows = {}
for name in sorted(glob.glob(f"{work}/round-*.json")):
    for b in json.load(open(name))["benchmarks"]:
        key = re.sub(r"/(iterations|min_time|manual_time)[^/]*", "", b["name"])
        if b.get("error_occurred"):
            print(f"{key}: {b.get('error_message')}")
        elif b.get("run_type") == "iteration":
            rows.setdefault(key, []).append(b)
def med(name, key):
    return statistics.median(b[key] for b in rows[name])
small = statistics.median(b["real_time"] for b in rows["StreamIntoSession/100"])
large = statistics.median(b["real_time"] for b in rows["StreamIntoSession/10000"])
print(f"GUI time per turn of 2,001 events: 100 rows {small:.2f} ms, 10,000 rows {large:.2f} ms, ratio {large / small:.2f}   goal < 1.5")
for label, name in (("synthetic driver", "FloodOfEvents"), ("real engine, recorded stream", "EngineStream")):
    if name not in rows:
        print(f"{label}: no result"); continue
    print(f"300,000-event flood, {label}: wall {med(name, 'real_time'):.0f} ms, GUI busy share {med(name, 'gui_busy_share') * 100:.1f}%   goal < 25%,"
          f" batches/s {med(name, 'batches_per_second'):.1f}   goal <= 60")
print(f"  (the recorded stream: {events} model events)")
print(f"open 33,509 messages: {med('OpenLongSession', 'real_time'):.0f} ms, resident {med('OpenLongSession', 'resident_MB'):.0f} MB   goals < 2,000 ms, < 400 MB")
print(f"  resident when the rows are ready, before the model gives the history's freed copy back: {med('OpenLongSession', 'ready_MB'):.0f} MB")
print(f"  of which the driver's own copy of the history {med('OpenLongSession', 'history_MB'):.0f} MB, the opened model {med('OpenLongSession', 'model_MB'):.0f} MB;"
      f" peak while opening {med('OpenLongSession', 'peak_MB'):.0f} MB")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
