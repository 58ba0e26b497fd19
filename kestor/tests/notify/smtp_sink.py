#!/usr/bin/env python3
"""A loopback SMTP server for tests (aiosmtpd).

Writes each accepted message, parsed with the email package, as one JSON
file into --out, and prints READY once it listens. Stops by itself. With
--hang, a message is written but never answered, as by a server gone silent.
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--auth", help="user:password")
parser.add_argument("--require-starttls", action="store_true")
parser.add_argument("--seconds", type=float, default=180)
parser.add_argument("--hang", action="store_true")
args = parser.parse_args()


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.original_content or envelope.content, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain", "html"))
        record = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "subject": str(msg["subject"] or ""),
            "headerFrom": str(msg["from"] or ""),
            "headerTo": str(msg["to"] or ""),
            "hasDate": msg["date"] is not None,
            "multipart": msg.is_multipart(),
            "contentType": body.get_content_type() if body is not None else "",
            "charset": body.get_content_charset() if body is not None else "",
            "encoding": str(body["Content-Transfer-Encoding"] or "") if body is not None else "",
            "body": body.get_content() if body is not None else "",
            "tls": session.ssl is not None,
            "authenticated": bool(getattr(session, "authenticated", False)),
            "receivedNs": time.time_ns(),
            "longestLine": max((len(line) for line in (envelope.original_content or envelope.content).split(b"\r\n")),
                               default=0),
            "attachments": [
                {"filename": part.get_filename() or "", "contentType": part.get_content_type(),
                 "headers": [str(k) for k in part.keys()]}
                for part in msg.iter_attachments()
            ],
        }
        self.count += 1
        name = "%d-%06d" % (time.time_ns(), self.count)
        tmp = os.path.join(args.out, "." + name)
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(args.out, name + ".json"))
        if args.hang:
            await asyncio.sleep(args.seconds)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    user, _, password = (args.auth or "").partition(":")
    ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user and auth_data.password.decode() == password
    return AuthResult(success=ok)


options = {}
if args.cert:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    options["tls_context"] = context
    options["require_starttls"] = args.require_starttls
if args.auth:
    options["authenticator"] = authenticator
    options["auth_required"] = True
    options["auth_require_tls"] = bool(args.cert)

controller = Controller(Handler(), hostname="127.0.0.1", port=args.port, server_hostname="localhost", **options)
controller.start()
print("READY", flush=True)
try:
    time.sleep(args.seconds)
finally:
    controller.stop()
