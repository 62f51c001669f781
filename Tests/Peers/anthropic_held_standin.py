#!/usr/bin/env python3
"""A stand-in of the Anthropic Messages API on 127.0.0.1 whose answers a test
can hold.

Every request gets the text "Resposta <n>." (n counts the requests from 1).
A request whose last user text contains HELD is answered only once the file
GATE exists, so a test can act while that turn is running; the wait has a
bound (120 s), after which the answer goes out anyway and the test that
forgot its gate fails on what follows. Each request body is appended to LOG
when it arrives.

    anthropic_held_standin.py PORT_FILE HELD GATE LOG
"""

import os
import sys
import time

from anthropic_stream import last_user_text, serve, text

PORT_FILE, HELD, GATE, LOG = sys.argv[1:5]


def answer(body, number):
    if HELD in last_user_text(body):
        deadline = time.monotonic() + 120
        while not os.path.exists(GATE) and time.monotonic() < deadline:
            time.sleep(0.05)
    return [text("Resposta %d." % number)], "end_turn"


serve(answer, PORT_FILE, LOG)
