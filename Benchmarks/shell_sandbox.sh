#!/usr/bin/env bash
# The sandboxed Bash tool beside its floor, bubblewrap started directly with
# the same arguments, plain and in a repository of 1,000 folders with a nested
# clone (ShellBenchmark). Round by round, each case once per round, so a change
# of load touches all alike; prints the medians of wall and CPU time per call
# (ours and that of the children waited for), the ratios to the floor and the
# load average.
#
#   Benchmarks/shell_sandbox.sh          ROUNDS=7 CPUS=4,5 BUILD_DIR=build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-7}
build=${BUILD_DIR:-build/bench}
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target ShellBenchmark >/dev/null

python3 - "$rounds" "${pin[@]}" "$build/Benchmarks/ShellBenchmark" <<'PY'
import json, os, statistics, subprocess, sys

rounds, command = int(sys.argv[1]), sys.argv[2:]
cases = ["BareBubblewrap", "BashToolWithSandbox", "BareBubblewrapInARepository", "BashToolWithSandboxInARepository"]
wall, cpu, children = {c: [] for c in cases}, {c: [] for c in cases}, {c: [] for c in cases}
for round in range(rounds + 1):  # the first round warms the caches and is dropped
    for case in cases:
        out = subprocess.run(command + [f"--benchmark_filter=^{case}/",
                                        "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
        result = [b for b in json.loads(out)["benchmarks"] if b["run_type"] == "iteration"][0]
        if result.get("error_occurred"):
            sys.exit(f"{case}: {result.get('error_message')}")
        if round:
            wall[case].append(result["real_time"])
            cpu[case].append(result["cpu_time"])
            children[case].append(result["children_cpu_ms"])
for case in cases:
    print(f"{case:<34} wall {statistics.median(wall[case]):7.2f} ms   cpu {statistics.median(cpu[case]):6.2f} ms (this process)"
          f" + {statistics.median(children[case]):6.2f} ms (bubblewrap and bash)")
for ours, floor in (("BashToolWithSandbox", "BareBubblewrap"), ("BashToolWithSandboxInARepository", "BareBubblewrapInARepository")):
    print(f"{ours} / {floor} = {statistics.median(wall[ours]) / statistics.median(wall[floor]):.2f}   goal <= 1.2")
load = open("/proc/loadavg").read().split()[:3]
print(f"load average: {' '.join(load)}; {os.cpu_count()} CPUs; {rounds} rounds")
PY
