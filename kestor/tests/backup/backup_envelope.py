#!/usr/bin/env python3
"""Opens or seals a backup's secrets envelope with Python's own PBKDF2 and the
AES-GCM of python3-cryptography, as a check on the gateway's code.

  backup_envelope.py open FILE PASSPHRASE     prints the sealed plaintext
  backup_envelope.py seal PASSPHRASE TEXT     prints an envelope of TEXT
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

LABEL = "ostrel-backup-secrets|1|PBKDF2-HMAC-SHA256|AES-256-GCM||"


def key_for(passphrase, salt, iterations):
    return hashlib.pbkdf2_hmac("sha256", passphrase.encode("utf-8"), salt, iterations, 32)


def open_envelope(path, passphrase):
    with open(path, encoding="utf-8") as f:
        envelope = json.load(f)["secretsEnvelope"]
    assert envelope["kdf"] == "PBKDF2-HMAC-SHA256" and envelope["cipher"] == "AES-256-GCM"
    iterations = envelope["iterations"]
    salt = base64.b64decode(envelope["salt"], validate=True)
    nonce = base64.b64decode(envelope["nonce"], validate=True)
    sealed = base64.b64decode(envelope["ciphertext"], validate=True) + base64.b64decode(envelope["tag"], validate=True)
    aad = (LABEL + str(iterations)).encode("ascii")
    plain = AESGCM(key_for(passphrase, salt, iterations)).decrypt(nonce, sealed, aad)
    sys.stdout.write(plain.decode("utf-8"))


def seal(passphrase, text):
    salt, nonce, iterations = os.urandom(16), os.urandom(12), 600000
    aad = (LABEL + str(iterations)).encode("ascii")
    sealed = AESGCM(key_for(passphrase, salt, iterations)).encrypt(nonce, text.encode("utf-8"), aad)
    b64 = lambda b: base64.b64encode(b).decode("ascii")
    print(json.dumps({"mode": "encrypted", "version": 1, "kdf": "PBKDF2-HMAC-SHA256", "iterations": iterations,
                      "cipher": "AES-256-GCM", "salt": b64(salt), "nonce": b64(nonce),
                      "ciphertext": b64(sealed[:-16]), "tag": b64(sealed[-16:])}))


if __name__ == "__main__":
    if sys.argv[1] == "open":
        open_envelope(sys.argv[2], sys.argv[3])
    else:
        seal(sys.argv[2], sys.argv[3])
