#!/usr/bin/env python3
"""A stand-in of the sync service on 127.0.0.1, for tests and benchmarks.

Serves every route under /api/v1/sync/ with the statuses and JSON objects the
clients rely on. It stores and relays opaque bytes and never looks inside
them. Its own rules: one service account per accepted bearer token; a device
must be a current member to use the member routes (403 "device_revoked" once
revoked); membership changes name the roster version they expect (409
"roster_conflict" when stale); a pairing is answered once (409
"already_answered"); a command number is posted once per sender and session
(409 "command_exists"); long polls wait on a condition until something arrives
or the wait ends. GET /health answers 200 once it listens.

    sync_service_standin.py --port N [--token T=ACCOUNT ...] [--pairing-seconds S]
"""

import argparse
import base64
import datetime
import json
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs, unquote

PREFIX = "/api/v1/sync/"
MAX_WAIT = 60.0


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class Reply(Exception):
    def __init__(self, status, body):
        super().__init__(status)
        self.status = status
        self.body = body


def refuse(status, code, message):
    raise Reply(status, {"error": code, "message": message})


class Account:
    def __init__(self, account_id):
        self.account_id = account_id
        self.bootstrapped = False
        self.devices = {}      # id -> {agreementKey, signingKey, platform, lastSeen}
        self.revoked = set()
        self.key_version = 0
        self.roster_version = 0
        self.rosters = {}      # version -> ct (base64 text)
        self.keys = {}         # device id -> list of {keyVersion, wrapped, senderDeviceId}
        self.pairings = {}     # id -> dict
        self.sessions = {}     # id -> row dict
        self.events = {}       # session id -> list of event dicts
        self.commands = {}     # device id -> list of command dicts
        self.push = {}
        self.command_numbers = set()  # (session, sender, cmdNo) ever posted


class Service:
    def __init__(self, tokens, pairing_seconds):
        self.lock = threading.Condition()
        self.tokens = tokens
        self.accounts = {}
        self.pairing_seconds = pairing_seconds

    def account_for(self, headers):
        auth = headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            refuse(401, "unauthorized", "missing token")
        account_id = self.tokens.get(auth[len("Bearer "):])
        if account_id is None:
            refuse(401, "unauthorized", "unknown token")
        return self.accounts.setdefault(account_id, Account(account_id))

    # Every member route names its device in X-Zephra-Device.
    def member(self, account, headers):
        device = headers.get("X-Zephra-Device")
        if device is None:
            refuse(400, "missing_device", "X-Zephra-Device is required")
        if device in account.revoked:
            refuse(403, "device_revoked", "this device was removed from the account")
        if device not in account.devices:
            refuse(403, "unknown_device", "this device is not a member of the account")
        account.devices[device]["lastSeen"] = time.time()
        return device

    def handle(self, method, path, query, headers, body):
        with self.lock:
            account = self.account_for(headers)
        parts = path.split("/")
        if any(p in ("", ".", "..") for p in parts):
            refuse(404, "not_found", "no such route")
        route = (method, parts[0], len(parts))
        with self.lock:
            if route == ("POST", "bootstrap", 1):
                return self.bootstrap(account, body)
            if route == ("POST", "pairings", 3) and parts[2] == "answer":
                return self.answer(account, parts[1], body)
            if route == ("GET", "pairings", 3) and parts[2] == "result":
                return self.result(account, parts[1], headers)
            device = self.member(account, headers)
            if route == ("GET", "state", 1):
                return self.state(account, device)
            if route == ("GET", "keys", 1):
                after = int(query.get("after", ["0"])[0])
                rows = sorted((k for k in account.keys.get(device, []) if k["keyVersion"] > after), key=lambda k: k["keyVersion"])
                return {"keys": rows}
            if route == ("GET", "rosters", 1):
                after = int(query.get("after", ["0"])[0])
                return {"rosters": [{"version": v, "ct": account.rosters[v]} for v in sorted(account.rosters) if v > after]}
            if route == ("POST", "pairings", 1):
                return self.create_pairing(account, device)
            if route == ("GET", "pairings", 2):
                return self.pairing_status(account, device, parts[1])
            if route == ("POST", "pairings", 3) and parts[2] == "complete":
                return self.complete(account, device, parts[1], body)
            if route == ("POST", "pairings", 3) and parts[2] == "reject":
                pairing = self.initiated_pairing(account, device, parts[1])
                if pairing["status"] in ("open", "answered"):
                    pairing["status"] = "rejected"
                    self.lock.notify_all()
                return {}
            if route == ("POST", "devices", 3) and parts[2] == "revoke":
                return self.revoke(account, device, parts[1], body)
            if route == ("GET", "sessions", 1):
                return {"sessions": [account.sessions[s] for s in sorted(account.sessions)]}
            if route == ("PUT", "sessions", 2):
                return self.put_session(account, device, parts[1], body)
            if route == ("GET", "sessions", 2):
                row = account.sessions.get(parts[1])
                if row is None:
                    refuse(404, "not_found", "no such session")
                return {"session": row}
            if route == ("POST", "sessions", 3) and parts[2] == "events":
                return self.add_events(account, device, parts[1], body)
            if route == ("GET", "sessions", 3) and parts[2] == "events":
                after = int(query.get("after", ["0"])[0])
                wait = float(query.get("wait", ["0"])[0])
                return {"events": self.wait_for(lambda: [e for e in account.events.get(parts[1], []) if e["seq"] > after], wait)}
            if route == ("POST", "sessions", 3) and parts[2] == "commands":
                return self.add_command(account, device, parts[1], body)
            if route == ("GET", "commands", 1):
                wait = float(query.get("wait", ["0"])[0])
                return {"commands": self.wait_for(lambda: list(account.commands.get(device, [])), wait)}
            if route == ("POST", "commands", 2) and parts[1] == "consume":
                keys = {(i["sessionId"], i["fromDeviceId"], i["cmdNo"]) for i in body.get("items", [])}
                account.commands[device] = [c for c in account.commands.get(device, [])
                                            if (c["sessionId"], c["fromDeviceId"], c["cmdNo"]) not in keys]
                return {}
            if route == ("GET", "push", 2) and parts[1] == "notify":
                # For tests: the sealed notices relayed so far.
                return {"notices": account.push.get("notify", [])}
            if route == ("POST", "push", 2) and parts[1] in ("token", "notify"):
                account.push.setdefault(parts[1], []).append(body)
                return {}
        refuse(404, "not_found", "no such route")

    def wait_for(self, rows, wait):
        deadline = time.monotonic() + min(max(wait, 0.0), MAX_WAIT)
        found = rows()
        while not found:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.lock.wait(left)
            found = rows()
        return found

    def bootstrap(self, account, body):
        if account.bootstrapped:
            refuse(409, "sync_already_set_up", "the account already has devices")
        device = body["deviceId"]
        account.bootstrapped = True
        account.devices[device] = {"agreementKey": body["agreementKey"], "signingKey": body["signingKey"],
                                   "platform": body["platform"], "lastSeen": time.time()}
        account.key_version = 1
        account.roster_version = 1
        account.rosters[1] = body["roster"]
        account.keys[device] = [{"keyVersion": 1, "wrapped": body["wrappedKey"], "senderDeviceId": device}]
        return {"deviceId": device, "accountId": account.account_id}

    def state(self, account, device):
        return {"accountId": account.account_id, "deviceId": device, "keyVersion": account.key_version,
                "rosterVersion": account.roster_version,
                "devices": [{"id": d, "lastSeenAt": iso(v["lastSeen"])} for d, v in sorted(account.devices.items())]}

    def pairing_state(self, pairing):
        if pairing["status"] in ("open", "answered") and time.time() >= pairing["expiresAt"]:
            pairing["status"] = "expired"
        return pairing["status"]

    def create_pairing(self, account, device):
        pairing_id = str(uuid.uuid4())
        account.pairings[pairing_id] = {"initiator": device, "status": "open",
                                        "expiresAt": int(time.time()) + self.pairing_seconds, "responder": None}
        return {"pairingId": pairing_id, "accountId": account.account_id,
                "expiresAt": iso(account.pairings[pairing_id]["expiresAt"])}

    def initiated_pairing(self, account, device, pairing_id):
        pairing = account.pairings.get(pairing_id)
        if pairing is None or pairing["initiator"] != device:
            refuse(404, "not_found", "no such pairing")
        return pairing

    def answer(self, account, pairing_id, body):
        pairing = account.pairings.get(pairing_id)
        if pairing is None:
            refuse(404, "not_found", "no such pairing")
        status = self.pairing_state(pairing)
        if status == "expired":
            refuse(410, "expired", "the pairing expired")
        if status != "open":
            refuse(409, "already_answered", "the pairing was already answered")
        if body["deviceId"] in account.devices or body["deviceId"] in account.revoked:
            refuse(409, "device_exists", "a device with this id exists")
        pairing["responder"] = {k: body[k] for k in ("deviceId", "agreementKey", "signingKey", "platform", "sealedName", "tag")}
        pairing["status"] = "answered"
        self.lock.notify_all()
        return {"deviceId": body["deviceId"]}

    def pairing_status(self, account, device, pairing_id):
        pairing = self.initiated_pairing(account, device, pairing_id)
        reply = {"status": self.pairing_state(pairing)}
        if pairing["responder"] is not None:
            reply["responder"] = pairing["responder"]
        return reply

    def check_roster_version(self, account, body):
        if body.get("expectedRosterVersion") != account.roster_version:
            refuse(409, "roster_conflict", "the roster changed; refresh and try again")

    def complete(self, account, device, pairing_id, body):
        pairing = self.initiated_pairing(account, device, pairing_id)
        if self.pairing_state(pairing) != "answered":
            refuse(409, "not_answered", "the pairing has no answer to approve")
        self.check_roster_version(account, body)
        if body["keyVersion"] != account.key_version:
            refuse(409, "key_conflict", "the key version is not current")
        responder = pairing["responder"]
        account.roster_version += 1
        account.rosters[account.roster_version] = body["roster"]
        account.devices[responder["deviceId"]] = {"agreementKey": responder["agreementKey"],
                                                  "signingKey": responder["signingKey"],
                                                  "platform": responder["platform"], "lastSeen": time.time()}
        account.keys.setdefault(responder["deviceId"], []).append(
            {"keyVersion": body["keyVersion"], "wrapped": body["wrappedKey"], "senderDeviceId": device})
        pairing["status"] = "completed"
        pairing["keyVersion"] = body["keyVersion"]
        pairing["wrappedKey"] = body["wrappedKey"]
        self.lock.notify_all()
        return {}

    def result(self, account, pairing_id, headers):
        pairing = account.pairings.get(pairing_id)
        device = headers.get("X-Zephra-Device")
        if pairing is None or pairing["responder"] is None or pairing["responder"]["deviceId"] != device:
            refuse(404, "not_found", "no such pairing")
        status = self.pairing_state(pairing)
        if status in ("open", "answered"):
            return {"status": "waiting"}
        if status != "completed":
            return {"status": status}
        initiator = account.devices.get(pairing["initiator"]) or {}
        return {"status": "completed", "accountId": account.account_id, "keyVersion": pairing["keyVersion"],
                "wrappedKey": pairing["wrappedKey"],
                "initiator": {"deviceId": pairing["initiator"], "agreementKey": initiator.get("agreementKey", ""),
                              "signingKey": initiator.get("signingKey", "")}}

    def revoke(self, account, device, target, body):
        if target not in account.devices:
            refuse(404, "not_found", "no such device")
        self.check_roster_version(account, body)
        if body["newKeyVersion"] != account.key_version + 1:
            refuse(409, "key_conflict", "the new key version must follow the current one")
        account.roster_version += 1
        account.rosters[account.roster_version] = body["roster"]
        account.key_version = body["newKeyVersion"]
        for wrap in body["wrappedKeys"]:
            account.keys.setdefault(wrap["deviceId"], []).append(
                {"keyVersion": body["newKeyVersion"], "wrapped": wrap["wrapped"], "senderDeviceId": device})
        del account.devices[target]
        account.revoked.add(target)
        account.commands.pop(target, None)
        self.lock.notify_all()
        return {}

    def put_session(self, account, device, session_id, body):
        row = account.sessions.get(session_id)
        if row is not None and (row["deviceId"] != device or body["metaSeq"] <= row["metaSeq"]):
            refuse(409, "conflict", "the session row is newer or belongs to another device")
        account.sessions[session_id] = {"id": session_id, "deviceId": device, "meta": body["meta"],
                                        "metaSeq": body["metaSeq"], "keyVersion": body["keyVersion"]}
        self.lock.notify_all()
        return {}

    def add_events(self, account, device, session_id, body):
        row = account.sessions.get(session_id)
        if row is not None and row["deviceId"] != device:
            refuse(409, "conflict", "the session belongs to another device")
        stored = account.events.setdefault(session_id, [])
        for event in body.get("events", []):
            if stored and event["seq"] <= stored[-1]["seq"]:
                refuse(409, "conflict", "events must follow each other")
            stored.append({"seq": event["seq"], "keyVersion": event["keyVersion"], "ct": event["ct"]})
        self.lock.notify_all()
        return {}

    def add_command(self, account, device, session_id, body):
        row = account.sessions.get(session_id)
        if row is None:
            refuse(404, "not_found", "no such session")
        key = (session_id, device, str(body["cmdNo"]))
        if key in account.command_numbers:
            refuse(409, "command_exists", "this command was already posted")
        account.command_numbers.add(key)
        account.commands.setdefault(row["deviceId"], []).append(
            {"cmdNo": body["cmdNo"], "sessionId": session_id, "fromDeviceId": device,
             "keyVersion": body["keyVersion"], "ct": body["ct"]})
        self.lock.notify_all()
        return {}


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass  # requests carry tokens: never logged

        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def run(self, method):
            parts = urlsplit(self.path)
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            if parts.path == "/health":
                return self.answer(200, {"ok": True})
            if not parts.path.startswith(PREFIX):
                return self.answer(404, {"error": "not_found", "message": "no such route"})
            try:
                body = json.loads(raw) if raw else {}
                if not isinstance(body, dict):
                    refuse(400, "bad_request", "the body must be a JSON object")
                path = "/".join(unquote(p) for p in parts.path[len(PREFIX):].split("/"))
                # Decoded segments may not hold a slash: each id is one segment.
                if any("/" in unquote(p) for p in parts.path[len(PREFIX):].split("/")):
                    refuse(404, "not_found", "no such route")
                self.answer(200, service.handle(method, path, parse_qs(parts.query), self.headers, body))
            except Reply as reply:
                self.answer(reply.status, reply.body)
            except (KeyError, TypeError, ValueError) as error:
                self.answer(400, {"error": "bad_request", "message": "malformed request: %s" % type(error).__name__})

        def do_GET(self):
            self.run("GET")

        def do_POST(self):
            self.run("POST")

        def do_PUT(self):
            self.run("PUT")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--token", action="append", default=[], help="TOKEN=ACCOUNT")
    parser.add_argument("--pairing-seconds", type=int, default=600)
    args = parser.parse_args()
    tokens = dict(t.split("=", 1) for t in args.token) or {"sync-token": "acct-1"}
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(Service(tokens, args.pairing_seconds)))
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
