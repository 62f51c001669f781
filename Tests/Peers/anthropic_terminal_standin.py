#!/usr/bin/env python3
"""A stand-in of the Anthropic Messages API on 127.0.0.1 that runs one command
in the user's terminal panel.

A conversation without tool results gets a RunInTerminal call of COMMAND;
once its result is in, the turn ends with a short text. A request without
tools (a title, a summary) gets a short text. Each request body is appended
to LOG.

    anthropic_terminal_standin.py PORT_FILE COMMAND LOG
"""

import sys

from anthropic_stream import serve, text, tool_results

PORT_FILE, COMMAND, LOG = sys.argv[1:4]


def answer(body, number):
    if not body.get("tools"):
        return [text("Comando no terminal")], "end_turn"
    if tool_results(body) == 0:
        return [text("Vou rodar no seu terminal."),
                {"type": "tool_use", "id": "toolu_terminal", "name": "RunInTerminal",
                 "input": {"command": COMMAND, "description": "Comando demorado"}}], "tool_use"
    return [text("O comando está rodando no terminal.")], "end_turn"


serve(answer, PORT_FILE, LOG)
