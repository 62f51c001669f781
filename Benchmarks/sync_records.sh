#!/usr/bin/env bash
# Sealing and opening the largest sync record: our sealer against raw EVP calls
# on the same bytes (the floor) and against the Python phone's sealer; the
# event chain at 10,000 and 20,000 records (linear: the ratio stays near 2).
#
#   Benchmarks/sync_records.sh [BUILD_FOLDER]   (a Release build with ZEPHRA_BENCHMARKS=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
cmake --build "$build" --target SyncRecordsBenchmark >/dev/null
json=$("$build/Benchmarks/SyncRecordsBenchmark" --benchmark_format=json --benchmark_min_time=1)
python_us=$(cd "$root/Tests/Peers" && python3 - <<'PY'
import timeit, sync_phone as p
key = p.Key(1, b"\x42" * 32, "acct")
plain = b"p" * 49148
def once():
    sealed = p.seal_raw(plain, key, "event", "session", "fromMac", 1)
    p.open_raw(sealed, key, "event", "session", "fromMac", 1)
n = 200
print(timeit.timeit(once, number=n) / n * 1e6)
PY
)
JSON="$json" PYTHON_US="$python_us" python3 - <<'PY'
import json, os
runs = {b["name"]: b for b in json.loads(os.environ["JSON"])["benchmarks"]}
def us(name):
    b = runs[name]
    scale = {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]
    return b["real_time"] * scale
ours, floor, python = us("SealAndOpenLargestRecord"), us("RawEVPFloor"), float(os.environ["PYTHON_US"])
c10, c20 = us("VerifyChainFromStart/10000"), us("VerifyChainFromStart/20000")
print(f"seal+open 49,148 bytes: ours {ours:.1f} us, raw EVP floor {floor:.1f} us, ratio {ours / floor:.2f} (budget 1.3)")
print(f"Python phone seal+open: {python:.1f} us, ours is {python / ours:.1f}x faster (budget 10)")
print(f"chain from start: 10,000 {c10 / 1e3:.1f} ms, 20,000 {c20 / 1e3:.1f} ms, ratio {c20 / c10:.2f} (budget 2.1)")
PY
