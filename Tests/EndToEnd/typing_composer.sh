#!/usr/bin/env bash
# Typing into the composer at 200 characters a second drops no key: xdotool
# types 2,000 characters of Portuguese (accented letters, cedillas, capitals,
# punctuation) with 5 ms between keys; the draft, copied with Ctrl+A Ctrl+C
# and read from the clipboard with xclip, is exactly the typed text. Prints a
# benchmark line: the typing time, the rate, and how long after the last key
# the app's draft was complete.
#
#   typing_composer.sh ZEPHRA_ONE OUTPUT
set -euo pipefail
source "$(dirname "$0")/journey_lib.sh"
journey_start typing_composer "$@"
journey_start_keyring

project="$scratch/projeto"
mkdir -p "$project"
journey_start_standin anthropic_held_standin.py "nunca" "$scratch/gate" "$output/requests.jsonl"
journey_use_standin "$port"

# The letters a Portuguese keyboard gives, each on a key of its own, as on
# the user's keyboard. Without them xdotool binds a spare key per letter and
# undoes it at once; Qt reads the keymap again when told of the change, finds
# it undone, and every accented letter is lost.
setxkbmap -print | sed 's/\(xkb_symbols *{ *include "[^"]*\)/\1+journey_accents/' >"$scratch/keymap.xkb"
mkdir -p "$scratch/xkb/symbols"
cp "$journey_here/journey_accents.xkb" "$scratch/xkb/symbols/journey_accents"
xkbcomp -w 0 -I"$scratch/xkb" "$scratch/keymap.xkb" "$DISPLAY" 2>"$scratch/xkbcomp.log" || fail "the keymap did not load: $(cat "$scratch/xkbcomp.log")"

journey_open_app

text_file="$output/typed.txt"
python3 - "$text_file" <<'PY'
import sys
phrases = [
    "Ação rápida não é só pressa;", "o avô comeu pão à tarde,", "e a avó bebeu café com açúcar.",
    "Índio, órgão e ônibus:", "três coisas às vezes úteis!", "Você já viu a canção do coração?",
    "Ôba, é hora da lição (número 7)", "ÁGUA, ÉGUA, ÇÃO e ÃO.", "Crônica, pêssego, âmbar e órfã;",
    "muito obrigado, até amanhã.",
]
words, index = [], 0
while len(" ".join(words)) < 2000:
    words.append(phrases[index % len(phrases)])
    index += 1
text = " ".join(words)[:2000].rstrip()
text = text + "x" * (2000 - len(text))
with open(sys.argv[1], "w", encoding="utf-8") as file:
    file.write(text)
PY
typed="$(cat "$text_file")"
[ "${#typed}" -eq 2000 ] || fail "the text to type is ${#typed} characters long"

click_accessible --role text --name "Mensagem"
typing_started=$(date +%s.%N)
xdotool type --delay 5 --file "$text_file"
typing_ended=$(date +%s.%N)

draft_complete() {
  accessible text --role text --name "Mensagem" | python3 -c 'import sys; sys.exit(len(sys.stdin.buffer.read().decode()) < 2000)'
}
wait_for 60 draft_complete || true
draft_ready=$(date +%s.%N)
settled_screenshot "$output/typed.png"

xdotool key ctrl+a ctrl+c
clipboard() { timeout 10 xclip -o -selection clipboard >"$output/clipboard.txt" 2>/dev/null; }
copied() { clipboard && cmp -s "$output/clipboard.txt" "$text_file"; }
if ! wait_for 10 copied; then
  python3 - "$text_file" "$output/clipboard.txt" <<'PY' >&2 || true
import difflib, sys
typed = open(sys.argv[1], encoding="utf-8").read()
got = open(sys.argv[2], encoding="utf-8", errors="replace").read()
print("typed %d characters, the draft holds %d" % (len(typed), len(got)))
for tag, a0, a1, b0, b1 in difflib.SequenceMatcher(None, typed, got, autojunk=False).get_opcodes():
    if tag != "equal":
        print("%s at %d: typed %r, got %r" % (tag, a0, typed[a0:a1], got[b0:b1]))
PY
  fail "the draft is not the typed text"
fi

python3 - "$typing_started" "$typing_ended" "$draft_ready" <<'PY'
import sys
started, ended, ready = map(float, sys.argv[1:4])
seconds = ended - started
print("typing_composer: 2000 characters typed in %.2f s (%.0f characters/s), draft complete %.2f s after the last key"
      % (seconds, 2000 / seconds, ready - ended))
PY
