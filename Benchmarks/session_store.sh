#!/usr/bin/env bash
# The session store side by side with the floor and the usual way, in one run:
# loading a session of 33,509 messages (about 183 MB, large tool results)
# against `cat` of the same bytes and python3 reading it with json.loads per
# line; listing 1,000 session files against `cat` of all of them; one append
# at 100 and at 30,000 messages. Each round runs every case once, interleaved,
# so a busy machine slows all alike; the table shows medians over the rounds.
# Peak memory is the process's maximum resident size.
#
#   Benchmarks/session_store.sh          ROUNDS=5 BUILD_DIR=build/bench
#   KILLS=1000 Benchmarks/session_store.sh crash   the kill test, 1,000 kills
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
build=${BUILD_DIR:-build/bench}

if [[ "${1:-}" == crash ]]; then
  # The test build: the kill test of the session and checkpoint files.
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g1" -DZEPHRA_SANITIZE=ON -DZEPHRA_TESTS=ON >/dev/null
  cmake --build build/test --target ZephraCodeKitTests >/dev/null
  ZEPHRA_SESSION_KILLS=${KILLS:-1000} build/test/Tests/ZephraCodeKitTests \
    --gtest_filter='SessionWritersTest.AWriterKilled*'
  exit
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target SessionStoreBenchmark >/dev/null
binary="$build/Benchmarks/SessionStoreBenchmark"
data="$build/session-data"
if [[ ! -d "$data/projects" ]]; then
  mkdir -p "$data"
  "$binary" generate "$data" >/dev/null
fi

python3 - "$binary" "$data" "$rounds" <<'PY'
import glob, os, statistics, subprocess, sys, time

binary, data, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
long_file = glob.glob(os.path.join(data, "projects", "*long-project", "long.jsonl"))[0]
listed = sorted(glob.glob(os.path.join(data, "projects", "*many-sessions", "*.jsonl")))
size = os.path.getsize(long_file)
listed_size = sum(os.path.getsize(p) for p in listed)

cpu = {}

def timed(command, key, keep_output=False):
    """Wall seconds and peak KiB of a whole command; its CPU seconds go to cpu[key].
    Output that is not kept goes to /dev/null, never through a pipe into this
    script, so the floor is not slowed by copying."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %M %U %S"] + command, check=True, text=True,
                         stdout=subprocess.PIPE if keep_output else subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall, peak, user, system = out.stderr.strip().splitlines()[-1].split()
    cpu.setdefault(key, []).append(float(user) + float(system))
    return float(wall), int(peak), out.stdout

python_load = ("import json,sys\n"
               "n=0\n"
               "with open(sys.argv[1], 'rb') as f:\n"
               "    for line in f:\n"
               "        if line.strip():\n"
               "            json.loads(line); n+=1\n"
               "print(n)\n")

rows = {k: [] for k in ["cat", "python", "ours", "ours_inner", "list_cat", "list_ours", "list_inner"]}
peaks = {k: [] for k in ["cat", "python", "ours", "list_ours"]}
for _ in range(rounds):
    t, m, _ = timed(["cat", long_file], "cat"); rows["cat"].append(t); peaks["cat"].append(m)
    t, m, _ = timed(["python3", "-c", python_load, long_file], "python"); rows["python"].append(t); peaks["python"].append(m)
    t, m, out = timed([binary, "load", data], "ours", keep_output=True); rows["ours"].append(t); peaks["ours"].append(m)
    rows["ours_inner"].append(float(out.split()[0]))
    t, _, _ = timed(["cat"] + listed, "list_cat"); rows["list_cat"].append(t)
    t, m, out = timed([binary, "list", data], "list_ours", keep_output=True); rows["list_ours"].append(t); peaks["list_ours"].append(m)
    rows["list_inner"].append(float(out.split()[0]))

med = {k: statistics.median(v) for k, v in rows.items()}
peak = {k: max(v) for k, v in peaks.items()}
print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
print(f"long session: {size/1e6:.1f} MB; list: {len(listed)} files, {listed_size/1e6:.1f} MB; {rounds} rounds, medians")
mcpu = {k: statistics.median(v) for k, v in cpu.items()}
print(f"{'case':<40}{'seconds':>10}{'cpu s':>8}{'peak MiB':>10}{'× cat':>8}")
print(f"{'cat (floor)':<40}{med['cat']:>10.3f}{mcpu['cat']:>8.2f}{peak['cat']/1024:>10.1f}{1:>8.1f}")
print(f"{'python3 json.loads per line':<40}{med['python']:>10.3f}{mcpu['python']:>8.2f}{peak['python']/1024:>10.1f}{med['python']/med['cat']:>8.1f}")
print(f"{'ours: load (whole process)':<40}{med['ours']:>10.3f}{mcpu['ours']:>8.2f}{peak['ours']/1024:>10.1f}{med['ours']/med['cat']:>8.1f}")
print(f"{'ours: load (the call alone)':<40}{med['ours_inner']:>10.3f}{'':>8}{'':>10}{med['ours_inner']/med['cat']:>8.1f}")
print(f"{'cat of the 1,000 files (floor)':<40}{med['list_cat']:>10.3f}{mcpu['list_cat']:>8.2f}{'':>10}{1:>8.1f}")
print(f"{'ours: list (whole process)':<40}{med['list_ours']:>10.3f}{mcpu['list_ours']:>8.2f}{peak['list_ours']/1024:>10.1f}{med['list_ours']/med['list_cat']:>8.1f}")
print(f"{'ours: list (the call alone)':<40}{med['list_inner']:>10.3f}{'':>10}{med['list_inner']/med['list_cat']:>8.1f}")
PY

read -r small large ratio < <("$binary" append "$data")
printf 'append (median of 200, fdatasync included): at 100 messages %.2f ms, at 30,000 %.2f ms, ratio %s\n' \
  "$(echo "$small * 1000" | bc -l)" "$(echo "$large * 1000" | bc -l)" "$ratio"
