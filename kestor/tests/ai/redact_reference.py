#!/usr/bin/env python3
"""Reference redaction with Python's re: the seven credential patterns over
each text of a JSON array (bytes), after long runs of token characters."""
import json
import re
import sys

M = b"[REDACTED]"
PATTERNS = [
    # A member name of at most 64 bytes that holds a credential word anywhere.
    (re.compile(rb'("(?=[^"\\]{0,64}")[^"\\]*?(?:password|passwd|pwd|secret|clientSecret|client_secret|token|'
                rb'accessToken|access_token|refreshToken|refresh_token|authToken|auth_token|apiKey|api_key|apikey|'
                rb'privateKey|private_key|passphrase)[^"\\]*"\s*:\s*")((?:[^"\\]|\\.)*)(")',
                re.I), lambda m: m.group(1) + M + m.group(3)),
    (re.compile(rb"(Bearer)\s+[A-Za-z0-9._~+/=-]+", re.I), lambda m: m.group(1) + b" " + M),
    (re.compile(rb"eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*"), lambda m: M),
    (re.compile(rb"qzr_[A-Za-z0-9_-]{8,}"), lambda m: M),
    (re.compile(rb"\b(?:sk-[A-Za-z0-9_-]{16,}|AIza[A-Za-z0-9_-]{30,})"), lambda m: M),
    (re.compile(rb"((?:password|passwd|pwd|secret|client_?secret|token|access_?token|refresh_?token|auth_?token|"
                rb"api_?key|apikey)\s*[=:]\s*)([^\s&,;\"']+)", re.I), lambda m: m.group(1) + M),
    (re.compile(rb"([A-Za-z][A-Za-z0-9+.-]*://)[^/\s:@]+:[^/\s@]+@"), lambda m: m.group(1) + M + b"@"),
]
LONG = re.compile(rb"[A-Za-z0-9+\-./=_~]{256,}")

out = []
for text in json.load(open(sys.argv[1])):
    b = LONG.sub(M, bytes.fromhex(text))
    for pattern, repl in PATTERNS:
        b = pattern.sub(repl, b)
    out.append(b.hex())
json.dump(out, sys.stdout)
