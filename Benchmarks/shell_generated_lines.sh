#!/usr/bin/env bash
# The shell reader against real bash on generated lines: 100,000 lines from
# the constructs bash reads in surprising ways (here-documents, expansions,
# nested quotes, arithmetic and hijacking assignments), read and decided,
# then run in bash under a tracing DEBUG trap: every line the reader calls
# analysable or the decision allows, and one in ten of the rest. Every line
# where bash runs something the reader did not list, or a hijacked program,
# or a payload in an allowed line, is a disagreement; the run fails on any.
#
#   Benchmarks/shell_generated_lines.sh       LINES=100000 BUILD_DIR=build/test
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/test}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g1" -DZEPHRA_TESTS=ON >/dev/null
fi
cmake --build "$build" -j3 --target ZephraCodeKitTests >/dev/null
start=$(date +%s)
ZEPHRA_SHELL_GENERATED_LINES=${LINES:-100000} "$build/Tests/ZephraCodeKitTests" \
    --gtest_filter='ShellGeneratedLines.*' --gtest_brief=1
echo "  $(( $(date +%s) - start )) s"
