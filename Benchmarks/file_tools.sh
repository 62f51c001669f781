#!/usr/bin/env bash
# The Grep and Glob tools side by side with their real peers on one tree
# (default /usr/include): Grep in each output mode against
# `rg --no-ignore --hidden -j1` and plain `rg --no-ignore --hidden`, Glob of
# "**/*.h" against `find` and `fd`.
#
# Fair to both sides:
#   - Each round runs every case once, ours and the peers interleaved, so that
#     a busy machine slows all of them alike; the first round only warms the
#     caches. Medians over the rounds, wall and CPU time, with the load.
#   - Ours runs inside a process, as the application runs it; the peers are
#     whole commands. A peer's start-up (the same command on an empty folder,
#     timed alongside) is taken off its time, so both sides are compared on
#     the walk and search alone and the peer gets its best case. The Glob tool
#     is also timed as a whole process (`GlobToolCommand`, which links the
#     engine alone), beside the whole peer commands, its start-up taken the
#     same way. The peers run in the C locale, their fastest.
#   - Glob lists files newest first, so besides plain `find -name` (which
#     neither reads dates nor sorts) the peer with the same output is
#     `find -printf '%T@\t%P\n' | LC_ALL=C sort`; its output is checked
#     against ours (the same 1000 newest paths in the same order, the same count)
#     before anything is timed.
#
#   Benchmarks/file_tools.sh          ROUNDS=7 ROOT=/usr/include
#   PATTERNS=$'PATH_MAX\n\\bint\\b' Benchmarks/file_tools.sh
#   GLOB_ONLY=1 Benchmarks/file_tools.sh        (the Glob cases alone)
# Release build in build/bench, or in ZEPHRA_BENCH_BUILD (or BUILD_DIR);
# ZEPHRA_BENCH_NO_BUILD=1 runs the binary as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-7}
root=${ROOT:-/usr/include}
build=${ZEPHRA_BENCH_BUILD:-${BUILD_DIR:-build/bench}}
patterns=${PATTERNS:-$'PATH_MAX\nstruct\\s+\\w+\\s*\\{\n\\bint\\b\n[A-Z]{3}\\d'}

for program in rg fdfind find sort python3; do
  command -v "$program" >/dev/null || { echo "missing $program (scripts/setup.sh installs it)" >&2; exit 1; }
done
if [ -z "${ZEPHRA_BENCH_NO_BUILD:-}" ]; then
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j2 --target FileToolsBenchmark GlobToolCommand >/dev/null
fi

ZEPHRA_BENCH_ROOT="$root" ZEPHRA_BENCH_PATTERNS="$patterns" \
python3 - "$build/Benchmarks/FileToolsBenchmark" "$build/Benchmarks/GlobToolCommand" "$root" "$rounds" "${GLOB_ONLY:-}" <<'PY'
import json, os, resource, statistics, subprocess, sys, tempfile, time

binary, glob_command, root, rounds, glob_only = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), bool(sys.argv[5])
patterns = [p for p in os.environ["ZEPHRA_BENCH_PATTERNS"].split("\n") if p]
listed = subprocess.run([binary, "--benchmark_list_tests"], capture_output=True, text=True, check=True).stdout.split()
workers = sorted({int(name.split("/")[2].split(":")[1]) for name in listed if name.startswith("Grep/")})
many = max(workers)
empty_folder = tempfile.TemporaryDirectory(prefix="file-tools-empty-")  # removed when the script ends
empty = empty_folder.name
ROOT = object()  # stands for the folder a command runs on
C = dict(os.environ, LC_ALL="C")

def ours(name):
    """Ours inside a running process: wall and CPU seconds, the median of three repetitions."""
    environment = dict(os.environ, ZEPHRA_BENCH_ONLY=name.removesuffix("/real_time"))
    out = subprocess.run([binary, "--benchmark_min_time=0.01", "--benchmark_repetitions=4",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True, env=environment).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b["run_type"] == "iteration"][1:]
    scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[runs[0]["time_unit"]]
    return (statistics.median(b["real_time"] for b in runs) * scale, statistics.median(b["cpu_time"] for b in runs) * scale)

def command(pipeline, folder):
    """A pipeline of whole commands on `folder`, output to /dev/null: wall and CPU seconds of all its processes."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    processes, previous = [], None
    for index, argv in enumerate(pipeline):
        last = index == len(pipeline) - 1
        process = subprocess.Popen([folder if a is ROOT else a for a in argv], stdin=previous,
                                   stdout=subprocess.DEVNULL if last else subprocess.PIPE, stderr=subprocess.DEVNULL, env=C)
        if previous:
            previous.close()
        previous = process.stdout
        processes.append(process)
    for process in processes:
        process.wait()
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)

times = {}
def note(key, value):
    times.setdefault(key, []).append(value)
def median(key, which):  # milliseconds; which: 0 wall, 1 CPU
    return statistics.median(v[which] for v in times[key]) * 1000

# Grep: ours in-process with 1 and many threads against rg -j1 and rg.
modes = [("files_with_matches", "-l"), ("content", "-n"), ("count", "-c")]
rg = ["rg", "--no-ignore", "--hidden", "--no-messages"]
cases = []
for pattern in ([] if glob_only else patterns):
    for mode, flag in modes:
        cases.append({
            "label": f"Grep {mode:<18} {pattern}",
            "ours1": f"Grep/{mode}/workers:1/{pattern}/real_time",
            "oursN": f"Grep/{mode}/workers:{many}/{pattern}/real_time",
            "peer1": [rg + ["-j1", flag, "-e", pattern, ROOT]],
            "peerN": [rg + [flag, "-e", pattern, ROOT]],
        })

# Glob: ours in-process and as a whole process against find, find with the
# same output as ours (dates, newest first) and fd.
glob_pattern = "**/*.h"
glob_ours = "Glob/**/*.h/real_time"
find_sorted = [["find", ROOT, "-type", "f", "-name", "*.h", "-printf", "%T@\t%P\n"],
               ["sort", "-t", "\t", "-k1,1nr", "-k2,2"]]
glob_peers = {
    "ours, whole process": [[glob_command, ROOT, glob_pattern]],
    "find -name": [["find", ROOT, "-type", "f", "-name", "*.h"]],
    "find -printf date | sort": find_sorted,
    "fd": [["fdfind", "--no-ignore", "--hidden", "--type", "f", "--glob", "*.h", ROOT]],
}

# The same output on both sides, or the comparison means little.
shown = subprocess.run([glob_command, root, glob_pattern], capture_output=True, check=True).stdout.decode(errors="replace")
shown = shown.rstrip("\n").split("\n")
count = len(shown)
if shown[-1].startswith("[Showing the"):
    count = int(shown[-1].split(" of ")[1].split(" ")[0])
    shown = shown[:-2]
finder = subprocess.Popen([root if a is ROOT else a for a in find_sorted[0]], stdout=subprocess.PIPE, env=C)
sorted_paths = subprocess.run(find_sorted[1], stdin=finder.stdout, capture_output=True, env=C).stdout
finder.wait()
expected = [line.split(b"\t", 1)[1].decode(errors="replace") for line in sorted_paths.splitlines()]
same = count == len(expected) and shown == expected[:len(shown)]
print(f"Glob {glob_pattern}: ours {count} files, find {len(expected)}; "
      + ("the same newest files in the same order" if same else "OUTPUTS DIFFER (the tree holds generated folders or names that are not UTF-8?)"))

for round in range(rounds + 1):  # the first round warms the caches and is dropped
    for case in cases:
        for key in ("ours1", "oursN"):
            value = ours(case[key])
            if round: note((case["label"], key), value)
        for key in ("peer1", "peerN"):
            for folder, suffix in ((root, ""), (empty, " start")):
                value = command(case[key], folder)
                if round: note((case["label"], key + suffix), value)
    value = ours(glob_ours)
    if round: note(("glob", "ours"), value)
    for name, pipeline in glob_peers.items():
        for folder, suffix in ((root, ""), (empty, " start")):
            value = command(pipeline, folder)
            if round: note(("glob", name + suffix), value)
load = " ".join(open("/proc/loadavg").read().split()[:3])

print(f"tree {root}, {rounds} rounds, medians in ms, load average {load}, {os.cpu_count()} CPUs")
if cases:
    print("Grep: ours in-process with 1 and {0} threads; rg as whole commands less its start-up (rg on an empty folder)".format(many))
    print(f"{'case':<52}{'ours 1':>8}{'rg -j1':>8}{'ratio':>7}{'ours ' + str(many):>8}{'rg':>8}{'ratio':>7}   (rg whole: -j1, many)")
    for case in cases:
        label = case["label"]
        o1, on = median((label, "ours1"), 0), median((label, "oursN"), 0)
        p1 = median((label, "peer1"), 0) - median((label, "peer1 start"), 0)
        pn = median((label, "peerN"), 0) - median((label, "peerN start"), 0)
        print(f"{label:<52}{o1:8.1f}{p1:8.1f}{o1 / p1:7.2f}{on:8.1f}{pn:8.1f}{on / pn:7.2f}"
              f"   ({median((label, 'peer1'), 0):.1f}, {median((label, 'peerN'), 0):.1f})")

print(f"Glob {glob_pattern}: wall and CPU (all processes), start-up (the same command on an empty folder), and the walk (whole less start-up)")
print(f"{'':<28}{'wall':>8}{'cpu':>8}{'start':>8}{'walk':>8}{'walk cpu':>9}")
ow, oc = median(("glob", "ours"), 0), median(("glob", "ours"), 1)
print(f"{'ours, in-process':<28}{ow:8.1f}{oc:8.1f}{'-':>8}{ow:8.1f}{oc:9.1f}")
walk = {"ours, in-process": ow}
for name in glob_peers:
    w, c = median(("glob", name), 0), median(("glob", name), 1)
    sw, sc = median(("glob", name + " start"), 0), median(("glob", name + " start"), 1)
    walk[name] = w - sw
    print(f"{name:<28}{w:8.1f}{c:8.1f}{sw:8.1f}{w - sw:8.1f}{c - sc:9.1f}")
find_walk, find_whole = walk["find -name"], median(("glob", "find -name"), 0)
print(f"ratio to find -name: in-process against its walk {ow / find_walk:.2f}; whole processes "
      f"{median(('glob', 'ours, whole process'), 0) / find_whole:.2f}   goal <= 1.2")
print(f"ratio to find -printf date | sort (the same output): in-process against its walk "
      f"{ow / walk['find -printf date | sort']:.2f}; whole processes "
      f"{median(('glob', 'ours, whole process'), 0) / median(('glob', 'find -printf date | sort'), 0):.2f}")
print(f"ratio to fd (threads as it likes): in-process against its walk {ow / walk['fd']:.2f}")
PY
