#!/usr/bin/env bash
# A person's first road through the desktop app, end to end: zephra-one opens
# a scratch project with the Anthropic stand-in as its model, a prompt is
# typed into the composer, the model asks to edit a file, the approval card
# appears, the keyboard approves it, the file changes on disk and the change
# shows in the transcript. Runs under its own Xvfb display and D-Bus session
# with a real keyring, in a scratch home; keeps a screenshot, the app's
# journal and log in OUTPUT.
#
#   approve_edit.sh ZEPHRA_ONE OUTPUT
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  app="$(realpath "$1")"
  output="$(realpath -m "$2")"
  mkdir -p "$output"
  exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
    dbus-run-session -- bash "$0" --inside "$app" "$output"
fi
app="$2"
output="$3"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

scratch="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "approve_edit: $*" >&2
  import -window root "$output/failure.png" 2>/dev/null || true
  echo "--- journal" >&2; cat "$output/journal.txt" >&2 || true
  echo "--- app log (end)" >&2; tail -n 40 "$output/app.log" >&2 || true
  exit 1
}

# Polls `condition` every 0.1 s for up to `seconds`: generous, never a fixed wait.
wait_for() {
  local seconds="$1"; shift
  local tries=$((seconds * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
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
journal_has() { grep -qx -- "$1" "$output/journal.txt" 2>/dev/null; }
journal_has_prefix() { grep -q -- "^$1" "$output/journal.txt" 2>/dev/null; }

export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$scratch/run"
export QSG_RENDER_LOOP=basic
export ZEPHRA_FONTS_DIR="${ZEPHRA_FONTS_DIR:-$(dirname "$app")/Fonts}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
: > "$output/journal.txt"

# The keyring of this D-Bus session, unlocked with a throwaway password.
printf 'e2e-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/keyring.log" 2>&1 &
pids+=($!)
keyring_ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
}
wait_for 30 keyring_ready || fail "no keyring on the session bus"

project="$scratch/projeto"
mkdir -p "$project"
printf 'Olá, mundo\n' > "$project/saudacao.txt"

python3 "$repo/Tests/Peers/anthropic_edit_standin.py" "$scratch/port" "$project/saudacao.txt" \
  "mundo" "Tessaly" "$output/requests.jsonl" &
pids+=($!)
wait_for 10 test -s "$scratch/port" || fail "the stand-in did not start"
port="$(cat "$scratch/port")"

# The provider the user chose (Anthropic at the stand-in, with a key in the
# keyring) and the project among the trusted folders.
printf 'test-key' | secret-tool store --label "Anthropic" service app.zephra.mac account api-key.anthropic
support="$XDG_DATA_HOME/Zephra Code"
mkdir -p "$support"
python3 - "$support/preferences.json" "$port" "$project" <<'PY'
import base64, json, sys
path, port, project = sys.argv[1:4]
settings = {"provider": "anthropic", "model": "claude-sonnet-4-5", "baseURL": "http://127.0.0.1:%s/" % port}
preferences = {
    "providerSettings": base64.b64encode(json.dumps(settings).encode()).decode(),
    "trustedFolders": [project],
}
with open(path, "w") as file:
    json.dump(preferences, file)
PY

"$app" --open "$project" --journal "$output/journal.txt" >"$output/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

wait_for 60 journal_has "session" || fail "no session started"
timeout 30 xdotool search --sync --onlyvisible --name '^Tessaly$' >/dev/null || fail "no main window"
window="$(xdotool search --onlyvisible --name '^Tessaly$' | head -n 1)"
# No window manager runs here: the window is given the keyboard directly.
xdotool windowfocus --sync "$window"

# The composer has the keyboard when the session shows; type and send.
xdotool type --delay 15 "Troque mundo por Tessaly no arquivo"
xdotool key Return

wait_for 60 journal_has "approval Edit" || fail "the approval card never asked for the edit"
grep -q 'mundo' "$project/saudacao.txt" || fail "the file changed before the approval"
settled_screenshot "$output/approval.png"

# Ctrl+Return allows the card's request; the card has the keyboard.
xdotool key ctrl+Return

wait_for 60 grep -q 'Olá, Tessaly' "$project/saudacao.txt" || fail "the file did not change"
wait_for 60 journal_has_prefix "change $project/saudacao.txt" || fail "no change row for the file"
wait_for 60 journal_has "idle" || fail "the turn did not end"
settled_screenshot "$output/screenshot.png"

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
echo "approve_edit: the edit was approved and applied"
