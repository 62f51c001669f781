#!/usr/bin/env bash
# A person's first road through the desktop app, end to end: zephra-one opens
# a scratch project with the Anthropic stand-in as its model, a prompt is
# typed into the composer, the model asks to edit a file, the approval card
# appears, the keyboard approves it, the file changes on disk and the change
# shows in the transcript. Keeps screenshots, the app's journal and log in
# OUTPUT.
#
#   approve_edit.sh ZEPHRA_ONE OUTPUT
set -euo pipefail
source "$(dirname "$0")/journey_lib.sh"
journey_start approve_edit "$@"
journey_start_keyring

project="$scratch/projeto"
mkdir -p "$project"
printf 'Olá, mundo\n' > "$project/saudacao.txt"

journey_start_standin anthropic_edit_standin.py "$project/saudacao.txt" "mundo" "Tessaly" "$output/requests.jsonl"
journey_use_standin "$port"
journey_open_app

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
