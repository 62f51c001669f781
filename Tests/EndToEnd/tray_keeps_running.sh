#!/usr/bin/env bash
# The app outlives its main window while its tray icon is shown: under Xvfb
# with an XEmbed tray (trayer), closing the main window hides it and the
# process keeps running; a second launch brings the window back and Ctrl+Q
# quits through the quit guard. Without a tray, closing the main window
# quits. Keeps the app's logs and screenshots in OUTPUT.
#
#   tray_keeps_running.sh ZEPHRA_ONE OUTPUT
set -euo pipefail
source "$(dirname "$0")/journey_lib.sh"
journey_start tray_keeps_running "$@"
# Nothing here reads the accessibility tree.
unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON

command -v trayer >/dev/null || { echo "tray_keeps_running: trayer is not installed (scripts/setup.sh)" >&2; exit 1; }
# The Debian package's Python, which has python3-xlib (another python3 may come first on PATH).
xpython=/usr/bin/python3
"$xpython" -c 'import Xlib' 2>/dev/null || { echo "tray_keeps_running: python3-xlib is not installed (scripts/setup.sh)" >&2; exit 1; }

# Whether a program holds the screen's system tray selection.
tray_owned() {
  "$xpython" - <<'PY'
import sys
from Xlib import X, display
d = display.Display()
owner = d.get_selection_owner(d.intern_atom("_NET_SYSTEM_TRAY_S%d" % d.get_default_screen()))
sys.exit(0 if owner != X.NONE else 1)
PY
}
tray_free() { ! tray_owned; }

# Whether a window of process PID sits inside another program's window: the
# tray icon docked into the tray.
icon_docked() {
  "$xpython" - "$1" <<'PY'
import sys
from Xlib import X, display
d = display.Display()
pid_atom = d.intern_atom("_NET_WM_PID")
def pid_of(window):
    try:
        value = window.get_full_property(pid_atom, X.AnyPropertyType)
    except Exception:
        return None
    return value.value[0] if value else None
def inside(window, owner):
    for child in window.query_tree().children:
        if pid_of(child) == int(sys.argv[1]) or inside(child, owner):
            return True
    return False
root = d.screen().root
for top in root.query_tree().children:
    owner = pid_of(top)
    if owner is not None and owner != int(sys.argv[1]) and inside(top, owner):
        sys.exit(0)
sys.exit(1)
PY
}

# Asks a window to close, as a window manager's close button does.
close_window() {
  "$xpython" - "$1" <<'PY'
import sys
from Xlib import X, display, protocol
d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1]))
protocols = d.intern_atom("WM_PROTOCOLS")
message = protocol.event.ClientMessage(window=window, client_type=protocols,
    data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
window.send_event(message, event_mask=X.NoEventMask)
d.flush()
PY
}

# Whether window ID is mapped and viewable (a destroyed window is not).
window_viewable() {
  "$xpython" - "$1" <<'PY'
import sys
from Xlib import X, display, error
d = display.Display()
try:
    state = d.create_resource_object("window", int(sys.argv[1])).get_attributes().map_state
except error.BadWindow:
    state = X.IsUnmapped
sys.exit(0 if state == X.IsViewable else 1)
PY
}
window_closed() { ! window_viewable "$1"; }

# Closes window ID until CONDITION holds, for up to 60 s. Under load a close
# sent by hand now and then never reaches the app at all (its X connection
# reports no such message, and a second one is answered), so the close is
# sent again every 2 s while the window is still viewable; an app that
# ignores closes still fails.
close_window_until() {
  local window="$1" deadline=$((SECONDS + 60)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    window_viewable "$window" && close_window "$window"
    wait_for 2 "$@" && return 0
  done
}

journey_start_keyring

project="$scratch/projeto"
mkdir -p "$project"

# 1. With a tray: the app outlives its window.
trayer --edge top --align right --widthtype request --height 24 --transparent false >"$scratch/trayer.log" 2>&1 &
tray_pid=$!
journey_pids+=($tray_pid)
wait_for 60 tray_owned || fail "trayer did not take the system tray"

journey_launch app-tray --open "$project"
app_pid=$launched_pid
window="$(shown_main_window)" || fail "no main window"
wait_for 60 icon_docked "$app_pid" || fail "the tray icon did not dock into the tray"
import -window root "$output/with-tray.png" 2>/dev/null || true

close_window_until "$window" window_closed "$window" || fail "the main window did not close"
process_alive "$app_pid" || fail "the app ended with its window although the tray icon was shown"

# A second launch hands over and brings the window back; Ctrl+Q quits.
journey_launch app-second
wait "$launched_pid" || fail "the second launch failed"
window="$(shown_main_window)" || fail "the second launch did not bring the main window back"
process_alive "$app_pid" || fail "the app ended"
xdotool windowfocus --sync "$window"
xdotool key ctrl+q
wait_for 60 process_gone "$app_pid" || fail "Ctrl+Q did not quit the app"
wait "$app_pid" || fail "the app quit with status $?"

# 2. Without a tray: closing the main window quits.
kill "$tray_pid"
wait "$tray_pid" 2>/dev/null || true
wait_for 60 tray_free || fail "the tray selection stayed taken"

journey_launch app-no-tray --open "$project"
app_pid=$launched_pid
window="$(shown_main_window)" || fail "no main window without a tray"
close_window_until "$window" process_gone "$app_pid" || fail "closing the main window without a tray did not quit"
wait "$app_pid" || fail "the app quit with status $?"
echo "tray_keeps_running: the app outlived its window with a tray and quit without one"
