#!/usr/bin/env bash
# The desktop app at rest with one project open and a stored session of 200
# rows resumed, under xvfb-run: its resident set after 10 s (goal: under
# 180 MB), beside the floor's (a minimal Qt Quick window), and whether any
# web engine library is mapped (it must load only when a site view opens).
# The session is resumed as a person would: "Sessão anterior" (Ctrl+[) from
# the new session --open starts goes to the newest stored one.
# Release build in build/bench-app, or in ZEPHRA_BENCH_BUILD (ZEPHRA_BENCH_NO_BUILD=1:
# its binaries as they are).
#
#   Benchmarks/app_idle_memory.sh [RUNS]
set -euo pipefail
runs=${1:-3}
targets=(zephra-one QuickWindowFloor TranscriptFramesBenchmark)
source "$(dirname "$0")/app_prelude.sh" "$@"
app="$build/Sources/ZephraOne/zephra-one"
floor="$build/Benchmarks/QuickWindowFloor"
if [ "${BACKEND:-software}" = software ]; then export QT_QUICK_BACKEND=software; fi
scratch=$(mktemp -d)
app_pid=
stop_app() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
  fi
}
trap 'stop_app; rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

project="$scratch/project"
mkdir -p "$project"
"$root/scripts/provider-preferences.py" "$XDG_DATA_HOME/Zephra Code/preferences.json" openai-compatible bench \
  --base-url http://127.0.0.1:9/v1 --trust "$project"
"$build/Benchmarks/TranscriptFramesBenchmark" --store "$HOME" --rows 200 "$project" >/dev/null

# Waits up to 30 s for the journal to hold `count` lines "session".
await_sessions() {
  for _ in $(seq 300); do
    count=$(grep -c '^session' "$1" 2>/dev/null) || count=${count:-0}
    [ "${count:-0}" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "the app never showed session $2" >&2
  return 1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$scratch/app" >"$scratch/floor"
webengine=0
for run in $(seq "$runs"); do
  journal="$scratch/journal-$run"
  "$app" --open "$project" --journal "$journal" >/dev/null 2>&1 &
  app_pid=$!
  await_sessions "$journal" 1
  window=$(xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Tessaly$' | head -n 1)
  xdotool windowfocus --sync "$window"
  xdotool key ctrl+bracketleft
  await_sessions "$journal" 2
  sleep 10
  awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status" >>"$scratch/app"
  webengine=$((webengine + $(grep -ci webengine "/proc/$app_pid/maps" || true)))
  if [ "$run" = 1 ] && command -v import >/dev/null; then
    import -window root "${SCREENSHOT:-$scratch/idle.png}" 2>/dev/null || true
  fi
  stop_app
  "$floor" --exit-after 10 2>/dev/null | awk '/^idle-rss-kb/ { print $2 }' >>"$scratch/floor"
done
app_kb=$(median <"$scratch/app")
floor_kb=$(median <"$scratch/floor")
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs), backend ${BACKEND:-software}, median of $runs"
printf '%-44s %8s %8s %6s\n' "" floor app ratio
printf '%-44s %8d %8d %6s\n' "idle resident, 200-row session resumed (MB)" "$((floor_kb / 1024))" "$((app_kb / 1024))" \
  "$(awk -v a="$app_kb" -v f="$floor_kb" 'BEGIN { printf "%.2f", a / f }')"
echo "web engine mappings in /proc/PID/maps: $webengine"
