#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then each fuzz target over its
# committed inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build/test
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DZEPHRA_SANITIZE=ON -DZEPHRA_TESTS=ON >/dev/null
cmake --build "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs"

# Every fuzz target replays its committed seeds and corpus (clang 14, its own
# build folder): the same inputs on every run, so the verdict cannot flake.
# Exploring for new inputs is scripts/fuzz.sh SECONDS, run by hand.
scripts/fuzz.sh -r
