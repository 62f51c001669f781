#!/usr/bin/python3
"""A small MCP server over stdio for tests of faults a real server does not show.

Options: --banner (a log line before anything else), --crlf (CRLF line ends),
--init-error (answer "initialize" with an error), --exit-at-once,
--pages same|new (tools/list keeps returning a cursor), --tools N (N extra
tools named tool_0…), --jobs (a read-only "jobs_wait" tool that reports
its arguments), --log FILE (every received message as one line),
--pid-file FILE (the server's process id), --init-error-if-exists FILE.
Tools are looked up by name in TOOLS below; STATE_FILE in the environment
lets "die_once" die only in the first process that runs it.
"""
import json
import os
import sys
import time

args = sys.argv[1:]
ending = "\r\n" if "--crlf" in args else "\n"
log_path = args[args.index("--log") + 1] if "--log" in args else None
pages = args[args.index("--pages") + 1] if "--pages" in args else None
extra_tools = int(args[args.index("--tools") + 1]) if "--tools" in args else 0
out = sys.stdout


def write(message):
    out.write(json.dumps(message, separators=(",", ":")) + ending)
    out.flush()


def result(request_id, value):
    write({"jsonrpc": "2.0", "id": request_id, "result": value})


def text(request_id, body, is_error=False):
    result(request_id, {"content": [{"type": "text", "text": body}], "isError": is_error})


pending_lines = []


def read_message():
    if pending_lines:
        return pending_lines.pop(0)
    line = sys.stdin.readline()
    if not line:
        sys.exit(0)
    if log_path:
        with open(log_path, "a") as log:
            log.write(line.rstrip("\n") + "\n")
    return json.loads(line)


def ask_client(request_id, arguments):
    write({"jsonrpc": "2.0", "id": "s1", "method": "ping"})
    write({"jsonrpc": "2.0", "id": 7, "method": "sampling/createMessage", "params": {}})
    answers = []
    while len(answers) < 2:
        message = read_message()
        if "method" in message:
            pending_lines.append(message)
        else:
            answers.append(message)
    text(request_id, json.dumps(answers, sort_keys=True, separators=(",", ":")))


def die(request_id, arguments):
    sys.stderr.write(arguments.get("stderr", "dying") + "\n")
    sys.stderr.flush()
    os._exit(3)


def die_once(request_id, arguments):
    state = os.environ["STATE_FILE"]
    if not os.path.exists(state):
        open(state, "w").close()
        die(request_id, arguments)
    text(request_id, "ran in " + str(os.getpid()))


def endless_line(request_id, arguments):
    chunk = "x" * 1048576
    for _ in range(int(arguments.get("mebibytes", 40))):
        out.write(chunk)
    out.flush()
    time.sleep(60)


def malformed(request_id, arguments):
    out.write("this is not JSON {" + ending)
    out.write("[1, 2, 3]" + ending)
    out.write('"a string"' + ending)
    write([{"jsonrpc": "2.0", "id": request_id, "result": {"content": []}}])
    text(request_id, "after the noise")


def unknown_id(request_id, arguments):
    text(request_id + 1000, "for nobody")
    write({"jsonrpc": "2.0", "id": "x", "result": {}})
    text(request_id, "for you")


def flood(request_id, arguments):
    note = json.dumps({"jsonrpc": "2.0", "method": "notifications/message",
                       "params": {"data": "y" * 4000}}) + ending
    for _ in range(int(arguments.get("count", 1000))):
        out.write(note)
    out.flush()
    text(request_id, "flooded")


def slow(request_id, arguments):
    time.sleep(float(arguments.get("seconds", 60)))
    text(request_id, "slow done")


TOOLS = {
    "echo": (False, lambda i, a: text(i, a.get("text", ""))),
    "read_echo": (True, lambda i, a: text(i, a.get("text", ""))),
    "ask_client": (True, ask_client),
    "die": (False, die),
    "read_die": (True, die),
    "die_once": (False, die_once),
    "read_die_once": (True, die_once),
    "endless_line": (True, endless_line),
    "malformed": (True, malformed),
    "unknown_id": (True, unknown_id),
    "flood": (True, flood),
    "slow": (True, slow),
    "pid": (True, lambda i, a: text(i, str(os.getpid()))),
}

if "--pid-file" in args:
    with open(args[args.index("--pid-file") + 1], "w") as pid_file:
        pid_file.write(str(os.getpid()))
if "--exit-at-once" in args:
    sys.stderr.write("no configuration found\n")
    sys.exit(1)
if "--banner" in args:
    out.write("scripted server starting" + ending)
    out.flush()

if "--jobs" in args:
    TOOLS["jobs_wait"] = (True, lambda i, a: text(i, "jobs " + json.dumps(a, sort_keys=True, separators=(",", ":"))))

page_count = 0
while True:
    message = read_message()
    method = message.get("method")
    request_id = message.get("id")
    if request_id is None:
        continue
    if method == "initialize":
        refuse_file = args[args.index("--init-error-if-exists") + 1] if "--init-error-if-exists" in args else None
        if "--init-error" in args or (refuse_file and os.path.exists(refuse_file)):
            write({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32000, "message": "not today"}})
        else:
            result(request_id, {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                                "serverInfo": {"name": "scripted", "version": "1.0"}})
    elif method == "tools/list":
        page_count += 1
        tools = [{"name": name, "description": "the " + name + " tool",
                  "inputSchema": {"type": "object"},
                  "annotations": {"readOnlyHint": read_only}}
                 for name, (read_only, _) in TOOLS.items()]
        tools += [{"name": "tool_%d" % n} for n in range(extra_tools)]
        page = {"tools": tools if page_count == 1 else [{"name": "page_%d" % page_count}]}
        if pages == "same":
            page["nextCursor"] = "again"
        elif pages == "new":
            page["nextCursor"] = "cursor_%d" % page_count
        result(request_id, page)
    elif method == "tools/call":
        params = message.get("params", {})
        entry = TOOLS.get(params.get("name"))
        if entry is None:
            write({"jsonrpc": "2.0", "id": request_id,
                   "error": {"code": -32602, "message": "unknown tool " + str(params.get("name"))}})
        else:
            entry[1](request_id, params.get("arguments") or {})
    else:
        write({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32601, "message": "no " + str(method)}})
