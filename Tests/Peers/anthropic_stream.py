"""What the journey stand-ins of the Anthropic Messages API share: the
streamed reply of a list of content blocks, and a loopback server that logs
each request body (one JSON per line) and answers it through a function.

    serve(answer, port_file, log)   answer(body, number) -> (blocks, stop_reason)

`number` counts the requests from 1. The port is written to PORT_FILE (via a
rename, so a reader never sees half of it) once the server listens.
"""

import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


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


def text(value):
    return {"type": "text", "text": value}


def tool_results(body):
    count = 0
    for message in body.get("messages", []):
        content = message.get("content")
        if isinstance(content, list):
            count += sum(1 for block in content if isinstance(block, dict) and block.get("type") == "tool_result")
    return count


def last_user_text(body):
    """The text of the last user message, its text blocks joined."""
    for message in reversed(body.get("messages", [])):
        if message.get("role") != "user":
            continue
        content = message.get("content")
        if isinstance(content, str):
            return content
        return "".join(block.get("text", "") for block in content if isinstance(block, dict))
    return ""


def serve(answer, port_file, log):
    lock = threading.Lock()
    counter = {"requests": 0}

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *arguments):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = json.loads(self.rfile.read(length) or b"{}")
            with lock:
                counter["requests"] += 1
                number = counter["requests"]
                if log:
                    with open(log, "a") as file:
                        file.write(json.dumps(body) + "\n")
            blocks, stop_reason = answer(body, number)
            payload = "".join(reply_events(blocks, stop_reason)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as file:
        file.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()
