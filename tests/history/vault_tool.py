#!/usr/bin/python3
"""An independent reader and writer of the clipboard vault, built only from the file format:
"QNLR", version 0x01, 12-byte nonce, AES-256-GCM ciphertext and 16-byte tag around the document
{"generation": N, "items": [...]}. The document is CBOR after the self-describing tag 55799 (ids
as 16 bytes, createdAt in milliseconds since 1970-01-01 UTC) or, as older releases wrote it, JSON
(ids as text, createdAt in seconds since 2001-01-01 UTC).

  vault_tool.py read KEYHEX VAULT        prints the decoded document as JSON, in the JSON form
  vault_tool.py write KEYHEX VAULT JSON  seals the JSON document into VAULT
"""
import json
import os
import struct
import sys
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"QNLR\x01"
CBOR_MARK = b"\xd9\xd9\xf7"
SECONDS_1970_TO_2001 = 978307200


def cbor_item(data, at):
    """The CBOR item at `at` and the place after it."""
    head = data[at]
    major, info = head >> 5, head & 0x1F
    at += 1
    if major == 7:
        simple = {20: False, 21: True, 22: None}
        if info in simple:
            return simple[info], at
        if info == 27:
            return struct.unpack(">d", data[at:at + 8])[0], at + 8
        raise ValueError("unexpected simple value %d" % info)
    if info < 24:
        argument = info
    elif info in (24, 25, 26, 27):
        size = 1 << (info - 24)
        argument, at = int.from_bytes(data[at:at + size], "big"), at + size
    elif info == 31 and major in (2, 3, 4, 5):
        argument = None  # indefinite length, up to the break byte
    else:
        raise ValueError("bad length")
    if major == 0:
        return argument, at
    if major == 1:
        return -1 - argument, at
    if major == 6:
        return cbor_item(data, at)  # tags carry no meaning the vault needs
    if major in (2, 3):
        if argument is None:
            parts = []
            while data[at] != 0xFF:
                part, at = cbor_item(data, at)
                parts.append(part)
            return (b"" if major == 2 else "").join(parts), at + 1
        raw = data[at:at + argument]
        if len(raw) != argument:
            raise ValueError("string past the end")
        return (raw if major == 2 else raw.decode("utf-8")), at + argument
    count = 2 * argument if (major == 5 and argument is not None) else argument
    values = []
    while (len(values) < count) if count is not None else data[at] != 0xFF:
        value, at = cbor_item(data, at)
        values.append(value)
    if count is None:
        at += 1
    if major == 4:
        return values, at
    return dict(zip(values[0::2], values[1::2])), at


def json_form(document):
    """The CBOR document as the JSON form writes it."""
    for record in document["items"]:
        record["id"] = str(uuid.UUID(bytes=record["id"])).upper()
        record["createdAt"] = record["createdAt"] / 1000.0 - SECONDS_1970_TO_2001
    return document


def read(key, path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 6 or data[:5] != MAGIC:
        raise SystemExit("not a sealed container")
    nonce, body = data[5:17], data[17:]
    plain = AESGCM(key).decrypt(nonce, body, None)
    if plain.startswith(CBOR_MARK):
        document, end = cbor_item(plain, 0)
        if end != len(plain):
            raise SystemExit("bytes after the document")
        document = json_form(document)
    else:
        document = json.loads(plain)
    json.dump(document, sys.stdout)


def write(key, path, document):
    json.loads(document)  # refuse to seal something that is not JSON
    nonce = os.urandom(12)
    sealed = MAGIC + nonce + AESGCM(key).encrypt(nonce, document.encode(), None)
    with open(path, "wb") as f:
        f.write(sealed)


def main():
    command, key, path = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
    if command == "read":
        read(key, path)
    elif command == "write":
        write(key, path, sys.argv[4])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
