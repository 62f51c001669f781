#!/usr/bin/env bash
# Builds the libFuzzer targets of Fuzz/ with clang 14 in a build folder of
# their own and runs each for the given number of seconds, keeping its corpus
# between runs. Prints the inputs each target ran; fails when one found a
# crash, a hang (30 s on one input: a Grep pattern may first spend ICU's time
# limit on a few lines), too much memory or a broken property.
#
#   scripts/fuzz.sh [-b BUILD_FOLDER] [-w WORKERS] SECONDS [NAME...]
#
# NAME is a target without its "fuzz-" prefix (json, glob, …); all by default.
# The test script runs every target for a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
workers=1
while getopts "b:w:" option; do
  case $option in
    b) build=$OPTARG ;;
    w) workers=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seconds=${1:?usage: scripts/fuzz.sh [-b BUILD_FOLDER] [-w WORKERS] SECONDS [NAME...]}
shift

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in "$root"/Fuzz/*Fuzz.cpp; do
    stem=$(basename "$source" Fuzz.cpp)
    names+=("${stem,,}")
  done
fi
targets=()
for name in "${names[@]}"; do targets+=("fuzz-$name"); done

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRA_FUZZ=ON -DZEPHRA_TESTS=OFF >/dev/null
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3} cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
printf '%-22s %14s %9s  %s\n' target inputs seconds result
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  parallel=()
  [ "$workers" -gt 1 ] && parallel=(-workers="$workers" -jobs="$workers")
  seeds=()
  [ -d "$root/Fuzz/seeds/${target#fuzz-}" ] && seeds+=("$root/Fuzz/seeds/${target#fuzz-}")
  # The working folder holds what a target makes (a scratch project).
  result=ok
  if ! (cd "$build" && "$build/Fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -max_len=4096 "${parallel[@]}" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$corpus" "${seeds[@]}") >"$log" 2>&1; then
    result="FAILED (see $log)"
    failed=1
  fi
  # One worker: the final statistics; several: the sum of the workers' logs.
  runs=$( (grep -ho 'stat::number_of_executed_units: *[0-9]*' "$log" "$build"/fuzz-*.log 2>/dev/null || true) \
    | awk '{ sum += $2 } END { print sum + 0 }')
  rm -f "$build"/fuzz-*.log
  printf '%-22s %14s %9s  %s\n' "$target" "$runs" "$seconds" "$result"
done
exit $failed
