#!/usr/bin/env bash
# A terminal tab beside tmux: `cat` of a 100 MB text file through our tab
# (pty, mark scanner, ledger, emulator state) and through a detached tmux of
# the same size, each timed to the last byte in its screen, interleaved over
# the rounds (medians); the lateness of a 16 ms GUI-thread timer during our
# flood; and the keystroke-to-echo time with `cat` in the tab. The machine's
# load average is printed first.
#
#   Benchmarks/terminal.sh          ROUNDS=3 BUILD_DIR=build/bench MEGABYTES=100
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}
build=${BUILD_DIR:-build/bench}
megabytes=${MEGABYTES:-100}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target TerminalBenchmark >/dev/null
binary="$build/Benchmarks/TerminalBenchmark"
file="$build/terminal-flood.txt"
if [ ! -s "$file" ]; then
  python3 - "$file" "$megabytes" <<'PY'
import sys
line = "".join(chr(33 + (i * 7) % 90) for i in range(99)) + "\n"
with open(sys.argv[1], "w") as out:
    out.write(line * (int(sys.argv[2]) * 1024 * 1024 // len(line)))
PY
fi
export QT_QPA_PLATFORM=offscreen
echo "load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
ours=() theirs=() late=()
for round in $(seq "$rounds"); do
  out=$("$binary" flood "$file")
  ours+=("$(awk '/^ours-ms/ {print $2}' <<<"$out")")
  late+=("$(awk '/^gui-late-p99-ms/ {print $2}' <<<"$out")")
  theirs+=("$("$binary" tmux "$file" | awk '/^tmux-ms/ {print $2}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(median "${ours[@]}"); t=$(median "${theirs[@]}")
echo "cat ${megabytes} MB: ours $o ms, tmux $t ms, ratio $(awk -v a="$o" -v b="$t" 'BEGIN {printf "%.2f", a/b}')"
echo "GUI timer lateness p99 (median of rounds): $(median "${late[@]}") ms"
"$binary" echo 400
