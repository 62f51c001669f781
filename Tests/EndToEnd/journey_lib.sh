# What the desktop journeys share, sourced by each journey script:
#
#   source "$(dirname "$0")/journey_lib.sh"
#   journey_start NAME "$@"        # re-runs the script under Xvfb and D-Bus
#   ...
#
# A journey is called as `journey.sh ZEPHRA_ONE OUTPUT [ZEPHRA_CODE]`. It
# runs under its own Xvfb display (no window manager) and D-Bus session, with
# a real keyring and the accessibility bus of that session, in a scratch
# home; the app's journal, log and screenshots land in OUTPUT. Every wait
# polls a condition with a bound; none is a fixed sleep.

journey_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
journey_repo="$(cd "$journey_here/../.." && pwd)"
# The accessibility helper needs the system's Python with its GObject
# bindings, whatever python3 comes first on the PATH.
journey_system_python=/usr/bin/python3

# journey_start NAME "$@": outside, re-executes the calling script under
# xvfb-run and dbus-run-session; inside, sets `app`, `output`, `cli`,
# `scratch` and the environment of a fresh user.
journey_start() {
  journey_name="$1"; shift
  if [ "${1:-}" != "--inside" ]; then
    local app_path output_path cli_path=""
    app_path="$(realpath "$1")"
    output_path="$(realpath -m "$2")"
    [ -n "${3:-}" ] && cli_path="$(realpath "$3")"
    mkdir -p "$output_path"
    exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
      dbus-run-session -- bash "$0" --inside "$app_path" "$output_path" "$cli_path"
  fi
  app="$2"
  output="$3"
  cli="${4:-}"

  scratch="$(mktemp -d)"
  journey_pids=()
  # The logs of the app's launches, shown when a journey fails.
  journey_logs=("$output/app.log")
  trap journey_cleanup EXIT

  export HOME="$scratch/home"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_RUNTIME_DIR="$scratch/run"
  export QSG_RENDER_LOOP=basic
  export ZEPHRA_FONTS_DIR="${ZEPHRA_FONTS_DIR:-$(dirname "$app")/Fonts}"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
  # Qt offers its accessibility tree on the session's AT-SPI bus, which the
  # journeys read to find what to click and what the app shows.
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  : > "$output/journal.txt"
  : > "$output/app.log"
  journey_started_at=$(date +%s.%N)
}

journey_cleanup() {
  local pid
  for pid in "${journey_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${journey_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}

fail() {
  echo "$journey_name: $*" >&2
  import -window root "$output/failure.png" 2>/dev/null || true
  echo "--- journal" >&2; cat "$output/journal.txt" >&2 || true
  local log
  for log in "${journey_logs[@]}"; do
    echo "--- $(basename "$log") (end)" >&2; tail -n 40 "$log" >&2 || true
  done
  # An app still running when it should have ended: where its threads wait.
  local pid
  for pid in "${journey_pids[@]}"; do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$app")" ] || continue
    command -v gdb >/dev/null || break
    echo "--- threads of the app (pid $pid), still running" >&2
    timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^(Thread|#)' >&2 || true
  done
  exit 1
}

# Polls `condition` every 0.1 s for up to `seconds` of wall time (a
# condition may itself take a while): generous, never a fixed wait.
wait_for() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# A picture of the screen once two shots in a row are the same (cards and
# rows animate in), within 10 s.
settled_screenshot() {
  local file="$1" previous="$scratch/shot-previous.png" current="$scratch/shot-current.png"
  import -window root "$previous"
  for _ in $(seq 50); do
    import -window root "$current"
    if cmp -s "$previous" "$current"; then break; fi
    mv "$current" "$previous"
  done
  mv "$current" "$file" 2>/dev/null || mv "$previous" "$file"
}

# The main window's id, or nothing while it is not shown.
main_window() { xdotool search --onlyvisible --name '^Tessaly$' 2>/dev/null | head -n 1; }

# The shown main window's id, within 60 s. A search can come back empty for a
# moment while other windows come and go, so it is asked until it answers.
shown_main_window() {
  local window=""
  wait_for 60 eval 'window="$(main_window)"; [ -n "$window" ]' || return 1
  echo "$window"
}

journal_has() { grep -qxF -- "$1" "$output/journal.txt" 2>/dev/null; }
journal_has_prefix() { grep -q -- "^$1" "$output/journal.txt" 2>/dev/null; }
journal_count() { grep -cxF -- "$1" "$output/journal.txt" 2>/dev/null || true; }
process_alive() { kill -0 "$1" 2>/dev/null; }
process_gone() { ! kill -0 "$1" 2>/dev/null; }

# The accessibility tree of the app: `accessible COMMAND ARGS…` (see accessible.py).
accessible() { timeout 60 "$journey_system_python" "$journey_here/accessible.py" "$@"; }

# The keyring of this D-Bus session, unlocked with a throwaway password, and
# the accessibility bus, started before the app so Qt finds it at once.
journey_start_keyring() {
  printf 'e2e-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/keyring.log" 2>&1 &
  journey_pids+=($!)
  keyring_ready() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
  }
  wait_for 60 keyring_ready || fail "no keyring on the session bus"
  wait_for 60 accessible ready || fail "no accessibility bus"
}

# journey_use_standin PORT: the provider the user chose (Anthropic at the
# stand-in on PORT, with a key in the keyring) and `project` among the
# trusted folders.
journey_use_standin() {
  local port="$1"
  printf 'test-key' | secret-tool store --label "Anthropic" service app.zephra.mac account api-key.anthropic
  "$journey_repo/scripts/provider-preferences.py" "$XDG_DATA_HOME/Zephra Code/preferences.json" anthropic claude-sonnet-4-5 \
    --base-url "http://127.0.0.1:$port/" --trust "$project"
}

# journey_start_standin SCRIPT ARGS…: starts a stand-in of Tests/Peers that
# writes its port to its first argument's file; sets `port`.
journey_start_standin() {
  local script="$1"; shift
  python3 "$journey_repo/Tests/Peers/$script" "$scratch/port" "$@" &
  journey_pids+=($!)
  wait_for 60 test -s "$scratch/port" || fail "the stand-in did not start"
  port="$(cat "$scratch/port")"
}

# journey_launch LOG [ARGUMENTS…]: starts zephra-one in the background with
# its output in OUTPUT/LOG.log (shown if the journey fails), ended with the
# journey; sets `launched_pid`.
journey_launch() {
  local log="$output/$1.log"; shift
  if [[ " ${journey_logs[*]} " != *" $log "* ]]; then
    journey_logs+=("$log")
    : >"$log"
  fi
  "$app" "$@" >>"$log" 2>&1 &
  launched_pid=$!
  journey_pids+=($launched_pid)
}

# journey_open_app: starts zephra-one on `project`, waits for its session and
# its main window, gives the window the keyboard; sets `app_pid` and `window`.
journey_open_app() {
  journey_launch app --open "$project" --journal "$output/journal.txt"
  app_pid=$launched_pid
  wait_for 60 journal_has "session" || fail "no session started"
  window="$(shown_main_window)" || fail "no main window"
  # No window manager runs here: the window is given the keyboard directly.
  xdotool windowfocus --sync "$window"
  wait_for 60 accessible showing --role text --name "Mensagem" || fail "no composer in the accessibility tree"
}

# Clicks the middle of the first showing element named NAME (and ROLE).
click_accessible() {
  local where
  where="$(accessible center "$@")" || fail "nothing named $* to click"
  # shellcheck disable=SC2086
  xdotool mousemove --sync $where click 1
}
