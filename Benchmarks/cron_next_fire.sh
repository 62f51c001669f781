#!/usr/bin/env bash
# The next-fire search of cron expressions beside croniter (Debian's
# python3-croniter, run by /usr/bin/python3) on the same cases: ours as
# CronExpression::nextFire on a parsed expression and as parse + search (what
# creating a task costs), croniter as get_next on a new iterator (its usual
# use; it parses when the iterator is made). Medians, in microseconds.
#
#   Benchmarks/cron_next_fire.sh          BUILD_DIR=build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/bench}

[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import croniter" 2>/dev/null \
  || { echo "missing python3-croniter (scripts/setup.sh installs it)" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target CronBenchmark >/dev/null
binary="$build/Benchmarks/CronBenchmark"

"$binary" --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  > "$build/cron_ours.json"
"$binary" --cases | /usr/bin/python3 Benchmarks/cron_next_fire.py "$build/cron_ours.json"
