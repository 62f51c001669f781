#!/usr/bin/env bash
# The Grep and Glob tools side by side with their real peers on one tree
# (default /usr/include): Grep in each output mode against
# `rg --no-ignore --hidden -j1` and plain `rg --no-ignore --hidden`, Glob of
# "**/*.h" against `find` and `fd`. Each round runs every case once, ours and
# the peers interleaved, so that a busy machine slows all of them alike; the
# table shows the median over the rounds and the ratios to the peers. Ours is
# timed inside a running process, as the application runs it (the median of a
# few repetitions per round); the peers are timed as whole commands, their
# output going to /dev/null.
#
#   Benchmarks/file_tools.sh          ROUNDS=7 ROOT=/usr/include BUILD_DIR=build/bench
#   PATTERNS=$'PATH_MAX\n\\bint\\b' Benchmarks/file_tools.sh
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-7}
root=${ROOT:-/usr/include}
build=${BUILD_DIR:-build/bench}
patterns=${PATTERNS:-$'PATH_MAX\nstruct\\s+\\w+\\s*\\{\n\\bint\\b\n[A-Z]{3}\\d'}

for program in rg fdfind find python3; do
  command -v "$program" >/dev/null || { echo "missing $program (scripts/setup.sh installs it)" >&2; exit 1; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target FileToolsBenchmark >/dev/null

ZEPHRA_BENCH_ROOT="$root" ZEPHRA_BENCH_PATTERNS="$patterns" \
python3 - "$build/Benchmarks/FileToolsBenchmark" "$root" "$rounds" <<'PY'
import json, os, statistics, subprocess, sys, time

binary, root, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
patterns = [p for p in os.environ["ZEPHRA_BENCH_PATTERNS"].split("\n") if p]
listed = subprocess.run([binary, "--benchmark_list_tests"], capture_output=True, text=True, check=True).stdout.split()
workers = sorted({int(name.split("/")[2].split(":")[1]) for name in listed if name.startswith("Grep/")})
many = max(workers)

def ours(name):
    environment = dict(os.environ, ZEPHRA_BENCH_ONLY=name.removesuffix("/real_time"))
    out = subprocess.run([binary, "--benchmark_min_time=0.01", "--benchmark_repetitions=4",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True, env=environment).stdout
    runs = [b["real_time"] / 1000.0 for b in json.loads(out)["benchmarks"] if b["run_type"] == "iteration"]
    return statistics.median(runs[1:])

def peer(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

modes = [("files_with_matches", "-l"), ("content", "-n"), ("count", "-c")]
rg = ["rg", "--no-ignore", "--hidden", "--no-messages"]
cases = []
for pattern in patterns:
    for mode, flag in modes:
        cases.append({
            "label": f"Grep {mode:<18} {pattern}",
            "ours1": f"Grep/{mode}/workers:1/{pattern}/real_time",
            "oursN": f"Grep/{mode}/workers:{many}/{pattern}/real_time",
            "peer1": rg + ["-j1", flag, "-e", pattern, root],
            "peerN": rg + [flag, "-e", pattern, root],
        })
glob = {"label": "Glob **/*.h", "ours": "Glob/**/*.h/real_time",
        "find": ["find", root, "-type", "f", "-name", "*.h"],
        "fd": ["fdfind", "--no-ignore", "--hidden", "--type", "f", "--glob", "*.h", ".", root]}

times = {}
def note(key, value):
    times.setdefault(key, []).append(value)

for round in range(rounds + 1):  # the first round warms the caches and is dropped
    for case in cases:
        for key in ("ours1", "oursN"):
            value = ours(case[key])
            if round: note((case["label"], key), value)
        for key in ("peer1", "peerN"):
            value = peer(case[key])
            if round: note((case["label"], key), value)
    for key in ("ours", "find", "fd"):
        value = ours(glob[key]) if key == "ours" else peer(glob[key])
        if round: note((glob["label"], key), value)

median = lambda label, key: statistics.median(times[(label, key)]) * 1000
print(f"tree {root}, {rounds} rounds, medians in ms; ours with 1 and {many} threads")
print(f"{'case':<52}{'ours 1':>8}{'rg -j1':>8}{'ratio':>7}{'ours ' + str(many):>8}{'rg':>8}{'ratio':>7}")
for case in cases:
    label = case["label"]
    o1, p1, on, pn = (median(label, k) for k in ("ours1", "peer1", "oursN", "peerN"))
    print(f"{label:<52}{o1:8.1f}{p1:8.1f}{o1 / p1:7.2f}{on:8.1f}{pn:8.1f}{on / pn:7.2f}")
label = glob["label"]
o, f, d = (median(label, k) for k in ("ours", "find", "fd"))
print(f"{label:<52}{o:8.1f}  find {f:6.1f} ratio {o / f:4.2f}   fd {d:6.1f} ratio {o / d:4.2f}")
PY
