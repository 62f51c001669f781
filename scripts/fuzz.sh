#!/usr/bin/env bash
# Builds the libFuzzer targets of Fuzz/ with clang 14 in a build folder of
# their own and runs each for the given number of seconds, keeping its corpus
# between runs. Prints the inputs each target ran; fails when one found a
# crash, a hang (30 s on one input when exploring, 300 s when replaying: a Grep
# pattern may first spend ICU's time limit on a few lines), too much memory or
# a broken property.
#
#   scripts/fuzz.sh [-b BUILD_FOLDER] [-w WORKERS] SECONDS [NAME...]
#   scripts/fuzz.sh [-b BUILD_FOLDER] -r [NAME...]
#
# NAME is a target without its "fuzz-" prefix (json, glob, …); all by default.
# Exploring starts from the committed inputs (Fuzz/seeds/NAME and
# Fuzz/corpus/NAME) and the corpus kept in the build folder.
#
# -r replays: each target runs every committed input once, and nothing else:
# no mutation, no randomness, the same verdict on every run. This is what the
# test script does; exploring is for a person with time, and an input it finds
# that breaks a property goes to Fuzz/corpus/NAME with the fix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
workers=1
replay=0
usage="usage: scripts/fuzz.sh [-b BUILD_FOLDER] [-w WORKERS] SECONDS [NAME...] | [-b BUILD_FOLDER] -r [NAME...]"
while getopts "b:w:r" option; do
  case $option in
    b) build=$OPTARG ;;
    w) workers=$OPTARG ;;
    r) replay=1 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seconds=replay
if [ "$replay" -eq 0 ]; then
  seconds=${1:?$usage}
  shift
fi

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
  for kept in seeds corpus; do
    [ -d "$root/Fuzz/$kept/${target#fuzz-}" ] && seeds+=("$root/Fuzz/$kept/${target#fuzz-}")
  done
  # The working folder holds what a target makes (a scratch project).
  result=ok
  if [ "$replay" -eq 1 ]; then
    # Files, not folders: libFuzzer runs each once and explores nothing. The
    # empty input always, so a target without committed inputs still runs.
    inputs=("$build/empty-input")
    : >"${inputs[0]}"
    [ ${#seeds[@]} -gt 0 ] && while IFS= read -r -d '' file; do inputs+=("$file"); done \
      < <(find "${seeds[@]}" -type f -print0 | sort -z)
    # Only a true hang should fail a replay: a machine loaded by other builds
    # slows an input many times over, so its limit is ten times the explorer's.
    if ! (cd "$build" && "$build/Fuzz/$target" -timeout=300 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/$target-" "${inputs[@]}") >"$log" 2>&1; then
      result="FAILED (see $log)"
      failed=1
    fi
    runs=$(grep -c '^Executed ' "$log" || true)
  else
    if ! (cd "$build" && "$build/Fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -max_len=4096 "${parallel[@]}" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$corpus" "${seeds[@]}") >"$log" 2>&1; then
      result="FAILED (see $log)"
      failed=1
    fi
    # One worker: the final statistics; several: the sum of the workers' logs.
    runs=$( (grep -ho 'stat::number_of_executed_units: *[0-9]*' "$log" "$build"/fuzz-*.log 2>/dev/null || true) \
      | awk '{ sum += $2 } END { print sum + 0 }')
  fi
  rm -f "$build"/fuzz-*.log
  printf '%-22s %14s %9s  %s\n' "$target" "$runs" "$seconds" "$result"
done
exit $failed
