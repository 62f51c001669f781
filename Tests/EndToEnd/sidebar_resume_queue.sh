#!/usr/bin/env bash
# Resuming an older session from the sidebar and queueing a prompt: the
# command-line agent leaves two stored sessions in the project; in the app a
# mouse click on the older one's row brings back its transcript; a prompt is
# typed and its answer held by the stand-in; a second prompt typed meanwhile
# shows in the queue, and goes out after the first turn ends, carrying the
# whole history. Screenshots of the resumed session and of the queue in OUTPUT.
#
#   sidebar_resume_queue.sh ZEPHRA_ONE OUTPUT ZEPHRA_CODE
set -euo pipefail
source "$(dirname "$0")/journey_lib.sh"
journey_start sidebar_resume_queue "$@"
[ -x "$cli" ] || fail "no command-line agent given"
journey_start_keyring

project="$scratch/projeto"
mkdir -p "$project"
gate="$scratch/solte"
requests="$output/requests.jsonl"
: > "$requests"
journey_start_standin anthropic_held_standin.py "segure" "$gate" "$requests"
journey_use_standin "$port"

older="Primeira conversa sobre o relatório"
newer="Segunda conversa sobre os testes"
first="Continue daqui e segure a resposta"
second="Depois confira a ortografia"

# Two stored sessions, made the way a user of the command line makes them.
for prompt in "$older" "$newer"; do
  (cd "$project" && ANTHROPIC_API_KEY=test-key "$cli" -p "$prompt" --trust \
      --base-url "http://127.0.0.1:$port/" >>"$output/cli.log" 2>&1) || fail "the command line failed on: $prompt"
done
stored=$(wc -l < "$requests")

journey_open_app
wait_for 30 accessible showing --role "push button" --name "$older" || fail "the older session is not in the sidebar"
accessible showing --role "push button" --name "$newer" || fail "the newer session is not in the sidebar"

click_accessible --role "push button" --name "$older"
sessions_shown() { [ "$(journal_count session)" -ge 2 ]; }
wait_for 60 sessions_shown || fail "picking the row did not open its session"
# The older session's prompt and its answer (the first the stand-in gave) are back in the transcript.
wait_for 30 accessible showing --name "Você: $older" || fail "the resumed transcript does not show its prompt"
accessible showing --name "Assistente: Resposta 1." || fail "the resumed transcript does not show its answer"
settled_screenshot "$output/resumed.png"

click_accessible --role text --name "Mensagem"
xdotool type --delay 15 "$first"
xdotool key Return
requests_are() { [ "$(wc -l < "$requests")" -eq "$1" ]; }
wait_for 60 requests_are $((stored + 1)) || fail "the first prompt did not reach the model"

# The first turn is held at the stand-in: this one waits in the queue.
xdotool type --delay 15 "$second"
xdotool key Return
wait_for 30 accessible showing --role "push button" --name "Tirar da fila: $second" || fail "the second prompt is not queued"
requests_are $((stored + 1)) || fail "the queued prompt went out while the turn ran"
settled_screenshot "$output/queued.png"

touch "$gate"
wait_for 60 requests_are $((stored + 2)) || fail "the queued prompt was not sent after the turn"
idle_twice() { [ "$(journal_count idle)" -ge 2 ]; }
wait_for 60 idle_twice || fail "the queued turn did not end"
settled_screenshot "$output/screenshot.png"

python3 - "$requests" "$stored" "$older" "$first" "$second" <<'PY' || fail "the requests are not the resumed conversation in order"
import json, sys
path, stored, older, first, second = sys.argv[1], int(sys.argv[2]), *sys.argv[3:6]
bodies = [json.loads(line) for line in open(path)]
held, queued = bodies[stored], bodies[stored + 1]

def texts(body):
    for message in body["messages"]:
        content = message["content"]
        if isinstance(content, str):
            yield message["role"], content
        else:
            for block in content:
                if block.get("type") == "text":
                    yield message["role"], block["text"]

def check(condition, what):
    if not condition:
        print("requests: " + what, file=sys.stderr)
        sys.exit(1)

held_texts, queued_texts = list(texts(held)), list(texts(queued))
check(("user", older) in [(r, t.strip()) for r, t in held_texts], "the held turn does not carry the resumed session")
check(held_texts[-1][0] == "user" and first in held_texts[-1][1], "the held turn does not end in the first prompt")
check(queued_texts[-1][0] == "user" and second in queued_texts[-1][1], "the last request does not end in the queued prompt")
check(queued_texts[:len(held_texts)] == held_texts, "the queued turn does not carry the held turn's history")
answer = "Resposta %d." % (stored + 1)
check(("assistant", answer) in queued_texts, "the queued turn does not carry the first turn's answer")
PY

xdotool key ctrl+q
wait_for 60 process_gone "$app_pid" || fail "the app did not quit"
echo "sidebar_resume_queue: resumed \"$older\", queued \"$second\", both sent in order"
