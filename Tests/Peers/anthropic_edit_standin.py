#!/usr/bin/env python3
"""A stand-in of the Anthropic Messages API on 127.0.0.1 that asks for one edit.

Every streamed answer is chosen by how many tool results the conversation
already holds: none asks to Read the file, one asks to Edit it (OLD becomes
NEW), more ends the turn with a short text. A request without tools (a title,
a summary) gets a short text. The port it listens on is written to PORT_FILE
once it listens. Each request body is appended to LOG (one JSON per line).

    anthropic_edit_standin.py PORT_FILE FILE OLD NEW [LOG]
"""

import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT_FILE, TARGET, OLD, NEW = sys.argv[1:5]
LOG = sys.argv[5] if len(sys.argv) > 5 else None


def event(data):
    return "event: %s\ndata: %s\n\n" % (data["type"], json.dumps(data))


def reply_events(blocks, stop_reason):
    yield event({"type": "message_start", "message": {
        "id": "msg_standin", "type": "message", "role": "assistant", "model": "claude-sonnet-4-5",
        "content": [], "stop_reason": None, "stop_sequence": None,
        "usage": {"input_tokens": 25, "output_tokens": 1}}})
    for index, block in enumerate(blocks):
        if block["type"] == "text":
            yield event({"type": "content_block_start", "index": index, "content_block": {"type": "text", "text": ""}})
            yield event({"type": "content_block_delta", "index": index,
                         "delta": {"type": "text_delta", "text": block["text"]}})
        else:
            yield event({"type": "content_block_start", "index": index, "content_block": {
                "type": "tool_use", "id": block["id"], "name": block["name"], "input": {}}})
            yield event({"type": "content_block_delta", "index": index,
                         "delta": {"type": "input_json_delta", "partial_json": json.dumps(block["input"])}})
        yield event({"type": "content_block_stop", "index": index})
    yield event({"type": "message_delta", "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                 "usage": {"output_tokens": 15}})
    yield event({"type": "message_stop"})


def tool_results(body):
    count = 0
    for message in body.get("messages", []):
        content = message.get("content")
        if isinstance(content, list):
            count += sum(1 for block in content if isinstance(block, dict) and block.get("type") == "tool_result")
    return count


def answer(body):
    if not body.get("tools"):
        return [{"type": "text", "text": "Ajuste no arquivo"}], "end_turn"
    done = tool_results(body)
    if done == 0:
        return [{"type": "text", "text": "Vou ler o arquivo."},
                {"type": "tool_use", "id": "toolu_read", "name": "Read", "input": {"file_path": TARGET}}], "tool_use"
    if done == 1:
        return [{"type": "tool_use", "id": "toolu_edit", "name": "Edit",
                 "input": {"file_path": TARGET, "old_string": OLD, "new_string": NEW}}], "tool_use"
    return [{"type": "text", "text": "Pronto: troquei o texto."}], "end_turn"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        if LOG:
            with open(LOG, "a") as log:
                log.write(json.dumps(body) + "\n")
        blocks, stop_reason = answer(body)
        payload = "".join(reply_events(blocks, stop_reason)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as port_file:
    port_file.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
