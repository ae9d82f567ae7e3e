#!/usr/bin/python3
"""An independent reader and writer of the clipboard vault, built only from the file format:
"QNLR", version 0x01, 12-byte nonce, AES-256-GCM ciphertext and 16-byte tag around the JSON
document {"items": [...]}, createdAt in seconds since 2001-01-01 UTC.

  vault_tool.py read KEYHEX VAULT        prints the decoded document as JSON
  vault_tool.py write KEYHEX VAULT JSON  seals the JSON document into VAULT
"""
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"QNLR\x01"


def read(key, path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 6 or data[:5] != MAGIC:
        raise SystemExit("not a sealed container")
    nonce, body = data[5:17], data[17:]
    document = json.loads(AESGCM(key).decrypt(nonce, body, None))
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
