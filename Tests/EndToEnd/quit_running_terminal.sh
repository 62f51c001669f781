#!/usr/bin/env bash
# Quitting while a command runs in a terminal tab: the model runs a long
# command in the user's terminal (RunInTerminal, approved with the keyboard),
# Ctrl+Q brings the quit question "Há 1 comando rodando no terminal.";
# Escape ("Cancelar") keeps the app and the command running; a second Ctrl+Q
# and Return ("Sair") end the app within the quit guard's limit, and the
# command's process is gone with it. Screenshots of the question in OUTPUT.
#
#   quit_running_terminal.sh ZEPHRA_ONE OUTPUT
set -euo pipefail
source "$(dirname "$0")/journey_lib.sh"
journey_start quit_running_terminal "$@"
journey_start_keyring

project="$scratch/projeto"
mkdir -p "$project"
pid_file="$scratch/comando.pid"
# The shell of the tab runs this; `exec` makes the written pid the sleeper's.
command="sh -c 'echo \$\$ > $pid_file; exec sleep 3600'"
journey_start_standin anthropic_terminal_standin.py "$command" "$output/requests.jsonl"
journey_use_standin "$port"
journey_open_app

xdotool type --delay 15 "Rode o comando demorado no terminal"
xdotool key Return

# A command line for the user's own shell asks first, unless a rule allows it.
approval_or_started() { journal_has "approval RunInTerminal" || test -s "$pid_file"; }
wait_for 60 approval_or_started || fail "the command was neither asked for nor started"
if journal_has "approval RunInTerminal"; then
  settled_screenshot "$output/approval.png"
  xdotool key ctrl+Return
fi
wait_for 60 test -s "$pid_file" || fail "the command did not start in the terminal"
command_pid="$(cat "$pid_file")"
sleeper() { [ "$(cat "/proc/$command_pid/comm" 2>/dev/null)" = sleep ]; }
wait_for 60 sleeper || fail "the command's process is not the sleeper"
wait_for 60 journal_has "terminal running 1" || fail "the app never saw the command running"
wait_for 60 journal_has "idle" || fail "the turn did not end"

question="Há 1 comando rodando no terminal."
asked() { accessible showing --role alert --name "$question"; }
not_asked() { ! asked; }

# Cancelar: everything keeps running.
xdotool windowfocus --sync "$window"
xdotool key ctrl+q
wait_for 60 asked || fail "no quit question"
settled_screenshot "$output/quit-question.png"
xdotool key Escape
wait_for 60 not_asked || fail "the question stayed after Cancelar"
process_alive "$app_pid" || fail "Cancelar ended the app"
process_alive "$command_pid" || fail "Cancelar ended the command"

# Sair: the terminals close, then the app ends.
xdotool key ctrl+q
wait_for 60 asked || fail "no quit question the second time"
answered_at=$(date +%s.%N)
xdotool key Return
# The guard's own limit is 5 s; a hang shows here long before the test's.
wait_for 60 process_gone "$app_pid" || fail "the app did not quit"
quit_seconds=$(python3 -c "import sys, time; print('%.2f' % (time.time() - float(sys.argv[1])))" "$answered_at")
set +e
wait "$app_pid"
status=$?
set -e
wait_for 10 process_gone "$command_pid" || fail "the terminal's command outlived the app"
[ "$status" -eq 0 ] || fail "the app ended with status $status"
echo "quit_running_terminal: Sair ended the app in ${quit_seconds} s (status $status) and its command $command_pid"
