#!/usr/bin/env bash
# The phone mirror's cost per streamed event at 100 and 10,000 rows, against
# the stand-in sync service on a free loopback port; prints the per-event
# times and their ratio (kept below 1.5), tracked rows and converted whole,
# and the time from an event to the service holding it.
#
#   Benchmarks/sync_mirror.sh [BUILD_FOLDER]   (a Release build with ZEPHRA_BENCHMARKS=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
cmake --build "$build" --target SyncMirrorBenchmark >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$root/Tests/Peers/sync_service_standin.py" --port "$port" >/dev/null 2>&1 &
service=$!
trap 'kill $service' EXIT
for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/health" >/dev/null && break
    sleep 0.1
done
json=$(ZEPHRA_SYNC_SERVICE="http://127.0.0.1:$port/" "$build/Benchmarks/SyncMirrorBenchmark" \
    --benchmark_format=json)
JSON="$json" python3 - <<'PY'
import json, os
runs = {b["name"]: b for b in json.loads(os.environ["JSON"])["benchmarks"]}
def us(name):
    b = runs[name]
    return b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]], b["sync_ms"]
for kind in ("StreamEventMirrored", "StreamEventConvertedWhole"):
    small, small_sync = us(f"{kind}/100/iterations:400/manual_time")
    large, large_sync = us(f"{kind}/10000/iterations:400/manual_time")
    print(f"{kind}: {small:.1f} us at 100 rows, {large:.1f} us at 10,000 rows, ratio {large / small:.2f}"
          f" (whole sync, median: {small_sync:.2f} ms and {large_sync:.2f} ms)")
latency = runs["PublishLatency/iterations:1"]
print(f"Event to the service's store at 10,000 rows (0.3 s loop): median {latency['median_ms']:.0f} ms,"
      f" 90th percentile {latency['p90_ms']:.0f} ms over {latency['events']:.0f} events")
PY
