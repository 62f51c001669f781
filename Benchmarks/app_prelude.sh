# The start of the desktop app's benchmark scripts, sourced with the script's
# own arguments once `targets` names the programs it runs:
#
#   targets=(zephra-one QuickWindowFloor)
#   source "$(dirname "$0")/app_prelude.sh" "$@"
#
# Sets `root` and `build`: a Release build in build/bench-app, or in
# ZEPHRA_BENCH_BUILD (an existing build folder is used as it is configured).
# Builds the targets (ZEPHRA_BENCH_NO_BUILD=1: the binaries as they are), then
# runs the script again under xvfb-run: one X server for the whole run, so its
# start-up is not timed, and a session bus, as a desktop has (without one, the
# first D-Bus client would start a bus of its own inside the timed run).
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZEPHRA_BENCH_BUILD:-$root/build/bench-app}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
fi
[ -n "${ZEPHRA_BENCH_NO_BUILD:-}" ] || cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
if [ -z "${ZEPHRA_BENCH_IN_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x1000x24" env ZEPHRA_BENCH_IN_XVFB=1 dbus-run-session -- "$0" "$@"
fi
