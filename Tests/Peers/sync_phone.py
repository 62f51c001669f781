#!/usr/bin/env python3
"""A second, independent implementation of the phone's side of sync, for tests.

Written from the byte formats alone (canonical encoding, key derivation, sealed
and signed records, the event chain, key wraps, rosters, pairing codes and
answers), with python3-cryptography, so that a misreading of a format shared
by the desktop's code cannot pass unnoticed. Talks to the stand-in sync service
on loopback. Its state (keys included) is a JSON file the test owns; nothing
secret is ever printed.

    sync_phone.py --service URL --token T --state FILE join --code CODE --name NAME
    sync_phone.py ... finish
    sync_phone.py ... read-events --session S [--after N]
    sync_phone.py ... write-command --session S --cmd-no N --payload HEX
    sync_phone.py ... refresh
    sync_phone.py ... notices
    sync_phone.py ... read-chat --chat C --owner DEVICE
    sync_phone.py ... write-chat --chat C --title T --text X [--text Y ...]

Each prints one JSON object on standard output; a refusal prints {"error": ...}
and exits with status 3.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import struct
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


class Refused(Exception):
    pass


# --- canonical encoding -------------------------------------------------------

def b(value):
    return value.encode() if isinstance(value, str) else bytes(value)


def cstr(value):
    data = b(value)
    return struct.pack(">I", len(data)) + data


def u8(value):
    return struct.pack(">B", value)


def u32(value):
    return struct.pack(">I", value)


def u64(value):
    return struct.pack(">Q", value)


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        if count < 0 or self.at + count > len(self.data):
            raise Refused("truncated")
        out = self.data[self.at:self.at + count]
        self.at += count
        return out

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def blob(self, limit):
        length = self.u32()
        if length > limit:
            raise Refused("field too long")
        return self.take(length)

    def text(self, limit):
        return self.blob(limit).decode("utf-8")

    def done(self):
        return self.at == len(self.data)


# --- primitives ---------------------------------------------------------------

def hkdf(key, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=None, info=info).derive(key)


def seal_gcm(key, plaintext, aad):
    nonce = os.urandom(12)
    return nonce + AESGCM(key).encrypt(nonce, plaintext, aad)


def open_gcm(key, combined, aad):
    if len(combined) < 28:
        raise Refused("authenticationFailed")
    try:
        return AESGCM(key).decrypt(combined[:12], combined[12:], aad)
    except InvalidTag:
        raise Refused("authenticationFailed")


def point(data):
    if len(data) != 65 or data[0] != 4:
        raise Refused("public key")
    try:
        return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes(data))
    except ValueError:
        raise Refused("public key")


def wire(public_key):
    return public_key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)


def sign_raw(private_key, message):
    r, s = decode_dss_signature(private_key.sign(message, ec.ECDSA(hashes.SHA256())))
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def verify_raw(public_key, signature, message):
    if len(signature) != 64:
        return False
    der = encode_dss_signature(int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big"))
    try:
        public_key.verify(der, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def scalar(private_key):
    return private_key.private_numbers().private_value.to_bytes(32, "big")


def from_scalar(data):
    return ec.derive_private_key(int.from_bytes(data, "big"), ec.SECP256R1())


def fingerprint(agreement, signing):
    return hashlib.sha256(cstr("zrs-device-fp/v1") + cstr(agreement) + cstr(signing)).digest()


# --- account keys, padding, sealed records, chain -------------------------------

class Key:
    def __init__(self, version, raw, account):
        self.version, self.raw, self.account = version, raw, account

    def derive(self, label, extra, length):
        info = cstr(label) + cstr(self.account) + u32(self.version)
        if extra is not None:
            info += cstr(extra)
        return hkdf(self.raw, info, length)

    def key_id(self):
        return self.derive("zrs-keyid/v1", None, 16)


def bucket(size):
    for small in (256, 1024, 4096, 16384):
        if size <= small:
            return small
    return (size + 16383) // 16384 * 16384


def pad(plain):
    if len(plain) > 49148:
        raise Refused("record too large")
    out = u32(len(plain)) + plain
    return out + b"\0" * (bucket(len(plain) + 4) - len(out))


def unpad(padded):
    size = len(padded)
    if size not in (256, 1024, 4096, 16384, 32768, 49152):
        raise Refused("bad padding")
    length = struct.unpack(">I", padded[:4])[0]
    if length > size - 4 or bucket(length + 4) != size or any(padded[4 + length:]):
        raise Refused("bad padding")
    return padded[4:4 + length]


KINDS = {"event": 1, "command": 2, "sessionMeta": 3, "roster": 4}
DIRECTIONS = {"fromMac": 1, "toMac": 2, "shared": 3, "chat": 4}


def context_data(kind, account, session, direction, seq, key):
    return (cstr("zrs2") + u8(KINDS[kind]) + cstr(account) + cstr(session) + u8(DIRECTIONS[direction])
            + u64(seq) + u32(key.version) + cstr(key.key_id()))


def record_key(key, kind, session):
    if kind in ("event", "command"):
        return key.derive("zephra-sync/session/v1", session, 32)
    return key.derive("zephra-sync/meta/v1", None, 32)


def seal_raw(plain, key, kind, session, direction, seq):
    aad = context_data(kind, key.account, session, direction, seq, key)
    return b"\x02" + seal_gcm(record_key(key, kind, session), pad(plain), aad)


def open_raw(sealed, key, kind, session, direction, seq):
    if not 30 <= len(sealed) <= 65536 or sealed[0] != 2:
        raise Refused("unknown record format")
    aad = context_data(kind, key.account, session, direction, seq, key)
    return unpad(open_gcm(record_key(key, kind, session), sealed[1:], aad))


def signed_message(aad, signer, payload):
    return cstr("zrs-record-sig/v1") + cstr(aad) + cstr(signer) + cstr(payload)


def seal_signed(payload, key, kind, session, direction, seq, signer_key, signer_id):
    aad = context_data(kind, key.account, session, direction, seq, key)
    signature = sign_raw(signer_key, signed_message(aad, signer_id, payload))
    return seal_raw(cstr(signer_id) + cstr(payload) + signature, key, kind, session, direction, seq)


def open_signed(sealed, key, kind, session, direction, seq, lookup):
    plain = open_raw(sealed, key, kind, session, direction, seq)
    reader = Reader(plain)
    signer = reader.text(64)
    length = reader.u32()
    if length >= 49149:
        raise Refused("field too long")
    payload = reader.take(length)
    signature = reader.take(64)
    if not reader.done():
        raise Refused("authenticationFailed")
    public_key = lookup(signer)
    aad = context_data(kind, key.account, session, direction, seq, key)
    if public_key is None or not verify_raw(public_key, signature, signed_message(aad, signer, payload)):
        raise Refused("authenticationFailed")
    return signer, payload


def chain_append(head, seq, sealed):
    return hashlib.sha256(cstr("zrs-chain/v1") + cstr(head) + u64(seq) + cstr(hashlib.sha256(sealed).digest())).digest()


# --- key wrap --------------------------------------------------------------

def wrap_info(account, version, recipient, ephemeral, sender, binding):
    return (cstr("zrs-wrap2") + cstr(account) + u32(version) + cstr(recipient) + cstr(ephemeral) + cstr(sender)
            + cstr(binding))


def unwrap(wrapped, agreement_key, sender_signing, account, version, binding):
    if len(wrapped) != 190 or wrapped[0] != 2:
        raise Refused("wrapped key")
    body, signature = wrapped[1:126], wrapped[126:]
    ephemeral = point(body[:65])
    info = wrap_info(account, version, wire(agreement_key.public_key()), body[:65], wire(sender_signing), binding)
    if not verify_raw(sender_signing, signature, cstr("zrs-wrap-sig/v1") + cstr(info) + cstr(body)):
        raise Refused("authenticationFailed")
    wrapping = hkdf(agreement_key.exchange(ec.ECDH(), ephemeral), info, 32)
    raw = open_gcm(wrapping, body[65:], info)
    if len(raw) != 32:
        raise Refused("authenticationFailed")
    return Key(version, raw, account)


# --- roster ------------------------------------------------------------------

def decode_roster(data):
    r = Reader(data)
    if r.text(32) != "zrs-roster/v1":
        raise Refused("roster")
    roster = {"version": r.u64(), "prevHash": r.blob(32), "keyVersion": r.u32(), "keyID": r.blob(16),
              "signerID": r.text(64), "devices": []}
    count = r.u32()
    if count == 0 or count > 64:
        raise Refused("roster")
    for _ in range(count):
        device = {"id": r.text(64), "name": r.text(128), "platform": r.text(8)}
        if device["platform"] not in ("mac", "ios"):
            raise Refused("roster")
        device["agreementKey"] = r.blob(65)
        device["signingKey"] = r.blob(65)
        device["addedAt"] = r.u64()
        if device["addedAt"] > 8589934587:
            raise Refused("roster")
        roster["devices"].append(device)
    ids = [d["id"] for d in roster["devices"]]
    if not r.done() or len(roster["keyID"]) != 16 or len(set(ids)) != len(ids):
        raise Refused("roster")
    roster["canonical"] = data
    return roster


def open_roster(sealed, key, version):
    plain = open_raw(sealed, key, "roster", "", "shared", version)
    r = Reader(plain)
    roster = decode_roster(r.blob(49148))
    signature = r.blob(64)
    if not r.done() or roster["version"] != version:
        raise Refused("roster")
    if roster["keyVersion"] != key.version or roster["keyID"] != key.key_id():
        raise Refused("authenticationFailed")
    roster["signature"] = signature
    return roster


def roster_hash(roster):
    return hashlib.sha256(cstr("zrs-roster-hash/v1") + cstr(roster["canonical"]) + cstr(roster["signature"])).digest()


def device_of(roster, device_id):
    return next((d for d in roster["devices"] if d["id"] == device_id), None)


def verify_after(new, old):
    ok = new["version"] == old["version"] + 1 and new["prevHash"] == roster_hash(old)
    signer = device_of(old, new["signerID"])
    ok = ok and signer is not None and device_of(new, new["signerID"]) is not None
    ok = ok and verify_raw(point(signer["signingKey"]), new["signature"], new["canonical"])
    removed = [d for d in old["devices"] if device_of(new, d["id"]) is None]
    rotated = new["keyVersion"] == old["keyVersion"] + 1
    if removed:
        ok = ok and rotated and new["keyID"] != old["keyID"]
    else:
        ok = ok and ((new["keyVersion"] == old["keyVersion"] and new["keyID"] == old["keyID"]) or rotated)
    for d in new["devices"]:
        before = device_of(old, d["id"])
        if before is not None:
            ok = ok and d["agreementKey"] == before["agreementKey"] and d["signingKey"] == before["signingKey"]
    if not ok:
        raise Refused("authenticationFailed")


# --- pairing -------------------------------------------------------------------

def parse_code(code):
    if not code.startswith("zrpair1:") or len(code) > 1023:
        raise Refused("pairing code")
    text = code[len("zrpair1:"):]
    if any(c not in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_" for c in text):
        raise Refused("pairing code")
    r = Reader(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))
    if r.text(16) != "zrpair":
        raise Refused("pairing code")
    offer = {"pairingID": r.text(128), "accountID": r.text(128), "fingerprint": r.blob(32), "secret": r.blob(32),
             "expiresAt": r.u64()}
    if len(offer["secret"]) != 32 or len(offer["fingerprint"]) != 32 or not r.done() or offer["expiresAt"] > 4102444800:
        raise Refused("pairing code")
    return offer


def keys_transcript(offer, device_id, agreement, signing, platform):
    return (cstr("zephra-pair-keys/v1") + cstr(offer["pairingID"]) + cstr(device_id) + cstr(offer["accountID"])
            + cstr(offer["fingerprint"]) + cstr(agreement) + cstr(signing) + cstr(platform))


def short_code(offer, agreement, signing):
    mac = hmac.new(offer["secret"], cstr("zephra-pair-sas/v1") + cstr(offer["pairingID"]) + cstr(offer["fingerprint"])
                   + cstr(agreement) + cstr(signing), hashlib.sha256).digest()
    return "%06u" % (struct.unpack(">I", mac[:4])[0] % 1000000)


def wrap_binding(offer, device_id, agreement, signing):
    return hmac.new(offer["secret"], cstr("zephra-pair-wrap/v2") + cstr(offer["pairingID"]) + cstr(offer["accountID"])
                    + cstr(offer["fingerprint"]) + cstr(device_id) + cstr(agreement) + cstr(signing),
                    hashlib.sha256).digest()


# --- service -----------------------------------------------------------------

class Service:
    def __init__(self, base, token, device):
        self.base, self.token, self.device = base.rstrip("/") + "/api/v1/sync/", token, device

    def call(self, method, segments, query=None, body=None, device=True):
        path = "/".join(urllib.parse.quote(s, safe="") for s in segments)
        url = self.base + path + ("?" + urllib.parse.urlencode(sorted(query.items())) if query else "")
        headers = {"Authorization": "Bearer " + self.token, "Accept": "application/json"}
        if device:
            headers["X-Zephra-Device"] = self.device
        data = None
        if body is not None:
            headers["Content-Type"] = "application/json"
            data = json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return json.loads(reply.read())
        except urllib.error.HTTPError as error:
            detail = json.loads(error.read() or b"{}")
            raise Refused("service %d %s" % (error.code, detail.get("error", "")))


def enc(data):
    return base64.b64encode(data).decode()


def dec(text):
    return base64.b64decode(text, validate=True)


# --- the phone -------------------------------------------------------------------

class Phone:
    def __init__(self, args):
        self.args = args
        self.state = json.load(open(args.state)) if os.path.exists(args.state) else {}

    def save(self):
        with open(self.args.state + ".tmp", "w") as f:
            json.dump(self.state, f)
        os.replace(self.args.state + ".tmp", self.args.state)

    def service(self):
        return Service(self.args.service, self.args.token, self.state.get("deviceID", ""))

    def agreement(self):
        return from_scalar(dec(self.state["agreement"]))

    def signing(self):
        return from_scalar(dec(self.state["signing"]))

    def offer(self):
        o = dict(self.state["offer"])
        o["fingerprint"], o["secret"] = dec(o["fingerprint"]), dec(o["secret"])
        return o

    def keys(self):
        return {int(v): Key(int(v), dec(raw), self.state["accountID"]) for v, raw in self.state["keys"].items()}

    def roster(self):
        r = dict(self.state["roster"])
        for field in ("canonical", "signature"):
            r[field] = dec(r[field])
        full = decode_roster(r["canonical"])
        full["signature"] = r["signature"]
        return full

    def pin(self, roster):
        self.state["roster"] = {"canonical": enc(roster["canonical"]), "signature": enc(roster["signature"])}

    def join(self):
        offer = parse_code(self.args.code)
        if offer["accountID"] != self.args.account:
            raise Refused("badCode: é de outra conta")
        if time.time() >= offer["expiresAt"]:
            raise Refused("expired")
        agreement = ec.generate_private_key(ec.SECP256R1())
        signing = ec.generate_private_key(ec.SECP256R1())
        device_id = str(uuid.uuid4())
        a, s = wire(agreement.public_key()), wire(signing.public_key())
        transcript = keys_transcript(offer, device_id, a, s, "ios")
        name_key = hkdf(offer["secret"], cstr("zephra-pair-name/v1") + cstr(offer["pairingID"]) + cstr(offer["accountID"]), 32)
        sealed_name = seal_gcm(name_key, self.args.name.encode(), transcript)
        tag = hmac.new(offer["secret"], cstr("zephra-pair/v2") + cstr(transcript) + cstr(sealed_name), hashlib.sha256).digest()
        if self.args.tamper:
            tag = bytes([tag[0] ^ 1]) + tag[1:]
        service = Service(self.args.service, self.args.token, device_id)
        service.call("POST", ["pairings", offer["pairingID"], "answer"], device=False,
                     body={"deviceId": device_id, "agreementKey": enc(a), "signingKey": enc(s), "platform": "ios",
                           "sealedName": enc(sealed_name), "tag": enc(tag)})
        self.state = {"accountID": offer["accountID"], "deviceID": device_id, "agreement": enc(scalar(agreement)),
                      "signing": enc(scalar(signing)),
                      "offer": {"pairingID": offer["pairingID"], "accountID": offer["accountID"],
                                "fingerprint": enc(offer["fingerprint"]), "secret": enc(offer["secret"]),
                                "expiresAt": offer["expiresAt"]}}
        self.save()
        return {"deviceId": device_id, "shortCode": short_code(offer, a, s)}

    def finish(self):
        offer, service = self.offer(), self.service()
        deadline = time.monotonic() + 30
        while True:
            reply = service.call("GET", ["pairings", offer["pairingID"], "result"])
            if reply["status"] != "waiting":
                break
            if time.monotonic() > deadline:
                raise Refused("timedOut")
            time.sleep(0.05)
        if reply["status"] != "completed":
            raise Refused(reply["status"])
        initiator = reply["initiator"]
        ia, isg = dec(initiator["agreementKey"]), dec(initiator["signingKey"])
        if reply["accountId"] != offer["accountID"] or fingerprint(ia, isg) != offer["fingerprint"]:
            raise Refused("integrity: o aparelho que aprovou não é o do QR")
        me_a, me_s = wire(self.agreement().public_key()), wire(self.signing().public_key())
        key = unwrap(dec(reply["wrappedKey"]), self.agreement(), point(isg), offer["accountID"], reply["keyVersion"],
                     wrap_binding(offer, self.state["deviceID"], me_a, me_s))
        for row in service.call("GET", ["rosters"], {"after": "0"})["rosters"]:
            try:
                roster = open_roster(dec(row["ct"]), key, row["version"])
            except Refused:
                continue
            me, signer = device_of(roster, self.state["deviceID"]), device_of(roster, initiator["deviceId"])
            if (roster["signerID"] == initiator["deviceId"] and signer and signer["signingKey"] == isg
                    and verify_raw(point(isg), roster["signature"], roster["canonical"])
                    and me and me["agreementKey"] == me_a and me["signingKey"] == me_s):
                self.pin(roster)
                break
        else:
            raise Refused("integrity: lista de aparelhos não confere")
        self.state["keys"] = {str(key.version): enc(key.raw)}
        del self.state["offer"]
        self.save()
        return {"paired": True, "keyVersion": key.version, "rosterVersion": roster["version"],
                "devices": [d["id"] for d in roster["devices"]]}

    def refresh(self):
        service, keys, current = self.service(), self.keys(), self.roster()
        wrapped = service.call("GET", ["keys"], {"after": str(max(keys))})["keys"]
        for row in sorted(service.call("GET", ["rosters"], {"after": str(current["version"])})["rosters"],
                          key=lambda r: r["version"]):
            if row["version"] != current["version"] + 1:
                raise Refused("integrity: versão da lista fora de ordem")
            opened = None
            for attempt in range(2):
                for key in sorted(keys.values(), key=lambda k: -k.version):
                    try:
                        opened = open_roster(dec(row["ct"]), key, row["version"])
                        break
                    except Refused:
                        pass
                if opened or attempt:
                    break
                for w in wrapped:
                    sender = device_of(current, w["senderDeviceId"])
                    if w["keyVersion"] in keys or sender is None:
                        continue
                    try:
                        keys[w["keyVersion"]] = unwrap(dec(w["wrapped"]), self.agreement(), point(sender["signingKey"]),
                                                       self.state["accountID"], w["keyVersion"], b"")
                    except Refused:
                        pass
            if opened is None:
                raise Refused("integrity: lista ilegível")
            verify_after(opened, current)
            current = opened
        self.pin(current)
        self.state["keys"] = {str(v): enc(k.raw) for v, k in keys.items() if v <= current["keyVersion"]}
        self.save()
        return {"rosterVersion": current["version"], "keyVersion": current["keyVersion"]}

    def read_events(self):
        service, keys, roster = self.service(), self.keys(), self.roster()
        session = service.call("GET", ["sessions", self.args.session])["session"]
        owner = device_of(roster, session["deviceId"])
        if owner is None:
            raise Refused("integrity: sessão de aparelho desconhecido")
        lookup = lambda signer: point(owner["signingKey"]) if signer == owner["id"] else None
        events = service.call("GET", ["sessions", self.args.session, "events"], {"after": str(self.args.after), "wait": "0"})
        head, out = bytes(32), []
        for event in events["events"]:
            sealed = dec(event["ct"])
            key = keys.get(event["keyVersion"])
            if key is None:
                raise Refused("integrity: chave desconhecida")
            signer, payload = open_signed(sealed, key, "event", self.args.session, "fromMac", event["seq"], lookup)
            head = chain_append(head, event["seq"], sealed)
            out.append({"seq": event["seq"], "signer": signer, "payload": payload.hex()})
        return {"events": out, "head": head.hex()}

    def read_chat(self):
        service, keys, roster = self.service(), self.keys(), self.roster()
        lane = "chat-%s-%s" % (self.args.chat, self.args.owner)
        row = service.call("GET", ["sessions", lane])["session"]
        owner = device_of(roster, row["deviceId"])
        if owner is None or row["deviceId"] != self.args.owner:
            raise Refused("integrity: sessão de aparelho desconhecido")
        lookup = lambda signer: point(owner["signingKey"]) if signer == owner["id"] else None
        _, meta_bytes = open_signed(dec(row["meta"]), keys[row["keyVersion"]], "sessionMeta", lane, "chat",
                                    row["metaSeq"], lookup)
        meta = json.loads(meta_bytes)
        head, entries, pieces, last = bytes(32), [], [], 0
        for event in service.call("GET", ["sessions", lane, "events"], {"after": "0", "wait": "0"})["events"]:
            if event["seq"] != last + 1:
                raise Refused("integrity: evento fora de ordem")
            last = event["seq"]
            sealed = dec(event["ct"])
            _, payload = open_signed(sealed, keys[event["keyVersion"]], "event", lane, "chat", event["seq"], lookup)
            head = chain_append(head, event["seq"], sealed)
            piece = json.loads(payload)
            if piece["index"] != len(pieces):
                raise Refused("integrity: fala da conversa fora de ordem")
            pieces.append(base64.b64decode(piece["data"]))
            if len(pieces) == piece["count"]:
                entry = json.loads(b"".join(pieces))
                entry["id"] = piece["entryID"]
                entries.append(entry)
                pieces = []
        if meta["lastSeq"] != last or dec(meta["head"]) != head:
            raise Refused("integrity: o servidor escondeu o fim da faixa da conversa")
        return {"title": meta["title"], "chatID": meta["chatID"], "entries": entries}

    def write_chat(self):
        keys, roster = self.keys(), self.roster()
        key = keys[roster["keyVersion"]]
        lane = "chat-%s-%s" % (self.args.chat, self.state["deviceID"])
        service, head, rows = self.service(), bytes(32), []
        for seq, text in enumerate(self.args.text, start=1):
            entry = {"id": "phone-%d" % seq, "createdAt": 1700000000 + seq, "role": "user", "text": text}
            data = json.dumps(entry, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
            piece = {"entryID": entry["id"], "index": 0, "count": 1, "data": enc(data)}
            payload = json.dumps(piece, sort_keys=True, separators=(",", ":")).encode()
            sealed = seal_signed(payload, key, "event", lane, "chat", seq, self.signing(), self.state["deviceID"])
            head = chain_append(head, seq, sealed)
            rows.append({"seq": seq, "keyVersion": key.version, "ct": enc(sealed)})
        service.call("POST", ["sessions", lane, "events"], body={"events": rows})
        meta = {"chatID": self.args.chat, "title": self.args.title, "updatedAt": time.time(),
                "lastSeq": len(rows), "head": enc(head)}
        sealed_meta = seal_signed(json.dumps(meta, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode(),
                                  key, "sessionMeta", lane, "chat", 1, self.signing(), self.state["deviceID"])
        service.call("PUT", ["sessions", lane], body={"meta": enc(sealed_meta), "metaSeq": 1, "keyVersion": key.version})
        return {"lane": lane, "head": head.hex()}

    def notices(self):
        # Opens every sealed notice the service relayed, as the phone's push
        # extension would: fixed size, format byte, key version in clear.
        keys, out = self.keys(), []
        for row in self.service().call("GET", ["push", "notify"])["notices"]:
            sealed = dec(row["payload"])
            if len(sealed) != 545 or sealed[0] != 1:
                raise Refused("notice format")
            version = struct.unpack(">I", sealed[1:5])[0]
            key = keys.get(version)
            if key is None:
                raise Refused("authenticationFailed")
            notify = key.derive(b"zephra-sync/notify/v1", None, 32)
            aad = cstr("zrs-notify/v1") + cstr(self.state["accountID"]) + u32(version)
            plain = open_gcm(notify, sealed[5:], aad)
            length = struct.unpack(">I", plain[:4])[0]
            notice = json.loads(plain[4:4 + length])
            notice["size"] = len(sealed)
            notice["sessionRow"] = row["sessionId"]
            out.append(notice)
        return {"notices": out}

    def write_command(self):
        keys, roster = self.keys(), self.roster()
        key = keys[roster["keyVersion"]]
        sealed = seal_signed(bytes.fromhex(self.args.payload), key, "command", self.args.session, "toMac",
                             self.args.cmd_no, self.signing(), self.state["deviceID"])
        self.service().call("POST", ["sessions", self.args.session, "commands"],
                            body={"cmdNo": str(self.args.cmd_no), "keyVersion": key.version, "ct": enc(sealed)})
        return {"sent": True, "keyVersion": key.version}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--token", default="sync-token")
    parser.add_argument("--account", default="acct-1")
    parser.add_argument("--state", required=True)
    commands = parser.add_subparsers(dest="command", required=True)
    join = commands.add_parser("join")
    join.add_argument("--code", required=True)
    join.add_argument("--name", default="iPhone")
    join.add_argument("--tamper", action="store_true")
    commands.add_parser("finish")
    commands.add_parser("refresh")
    read = commands.add_parser("read-events")
    read.add_argument("--session", required=True)
    read.add_argument("--after", type=int, default=0)
    chat_read = commands.add_parser("read-chat")
    chat_read.add_argument("--chat", required=True)
    chat_read.add_argument("--owner", required=True)
    chat_write = commands.add_parser("write-chat")
    chat_write.add_argument("--chat", required=True)
    chat_write.add_argument("--title", required=True)
    chat_write.add_argument("--text", action="append", required=True)
    commands.add_parser("notices")
    write = commands.add_parser("write-command")
    write.add_argument("--session", required=True)
    write.add_argument("--cmd-no", type=int, required=True)
    write.add_argument("--payload", required=True)
    args = parser.parse_args()
    phone = Phone(args)
    actions = {"join": phone.join, "finish": phone.finish, "refresh": phone.refresh,
               "read-events": phone.read_events, "write-command": phone.write_command,
               "read-chat": phone.read_chat, "write-chat": phone.write_chat, "notices": phone.notices}
    try:
        print(json.dumps(actions[args.command]()))
    except Refused as refusal:
        print(json.dumps({"error": str(refusal)}))
        sys.exit(3)


if __name__ == "__main__":
    main()
