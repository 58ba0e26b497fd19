#!/usr/bin/env python3
"""A small OpenID Connect provider on loopback for the gateway's sign-on tests.

Serves discovery, a key set with an RSA key made at start (openssl), an
authorization endpoint that signs the user in at once and redirects with a
code, and a token endpoint that checks the code, the PKCE verifier and the
client secret and answers an RS256 ID token. The chosen port is written to
the file named by --port-file once the server listens.

--misbehave ENDPOINT:HOW makes one of "discovery", "jwks" or "token" answer
badly: "endless" (a chunked body that never ends), "huge" (the right document
padded with 512 MiB of blanks), "trickle" (the right document, a byte at a
time) or "deep" (the right document with a member nested 100000 deep).
"""
import argparse
import base64
import hashlib
import json
import os
import secrets
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Provider:
    def __init__(self, args, workdir):
        self.args = args
        self.key = os.path.join(workdir, "key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", self.key], check=True, capture_output=True)
        out = subprocess.run(["openssl", "rsa", "-in", self.key, "-noout", "-modulus"], check=True,
                             capture_output=True, text=True).stdout.strip()
        self.modulus = b64url(bytes.fromhex(out.split("=", 1)[1]))
        self.codes = {}
        self.lock = threading.Lock()
        self.issuer = ""
        self.misbehave = dict([args.misbehave.split(":", 1)]) if args.misbehave else {}

    def sign(self, claims):
        header = b64url(json.dumps({"alg": "RS256", "kid": "test-key", "typ": "JWT"}).encode())
        payload = b64url(json.dumps(claims).encode())
        signing_input = (header + "." + payload).encode()
        sig = subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.key], input=signing_input,
                             check=True, capture_output=True).stdout
        return header + "." + payload + "." + b64url(sig)


def make_handler(p: Provider):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, fmt, *a):
            sys.stderr.write("[oidc-provider] " + (fmt % a) + "\n")

        def reply(self, status, body=None, headers=None):
            data = json.dumps(body).encode() if body is not None else b""
            self.send_response(status)
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            if body is not None:
                self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def answer(self, endpoint, body):
            how = p.misbehave.get(endpoint)
            if how is None:
                return self.reply(200, body)
            data = json.dumps(body).encode()
            try:
                if how == "endless":
                    self.protocol_version = "HTTP/1.1"
                    self.close_connection = True
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    chunk = b"%x\r\n%s\r\n" % (65536, b" " * 65536)
                    self.wfile.write(b"1\r\n[\r\n")
                    # Capped, so a client that reads it all cannot take the machine's memory.
                    for _ in range(16384):
                        self.wfile.write(chunk)
                elif how == "huge":
                    pad = 512 * 1024 * 1024
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data) + pad))
                    self.end_headers()
                    self.wfile.write(data)
                    block = b" " * (1024 * 1024)
                    for _ in range(pad // len(block)):
                        self.wfile.write(block)
                elif how == "trickle":
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    for i in range(len(data)):
                        self.wfile.write(data[i:i + 1])
                        self.wfile.flush()
                        time.sleep(0.25)
                elif how == "deep":
                    nested = b"[" * 100000 + b"]" * 100000
                    return self.reply_raw(data[:-1] + b', "x-extra": ' + nested + b"}")
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True

        def reply_raw(self, data):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            q = dict(urllib.parse.parse_qsl(url.query))
            if url.path == "/.well-known/openid-configuration":
                return self.answer("discovery", {"issuer": p.issuer, "authorization_endpoint": p.issuer + "/authorize",
                                                 "token_endpoint": p.issuer + "/token", "jwks_uri": p.issuer + "/jwks"})
            if url.path == "/jwks":
                return self.answer("jwks", {"keys": [{"kty": "RSA", "kid": "test-key", "use": "sig", "alg": "RS256",
                                                      "n": p.modulus, "e": "AQAB"}]})
            if url.path == "/authorize":
                if q.get("response_type") != "code" or q.get("code_challenge_method") != "S256" \
                        or q.get("client_id") != p.args.client_id:
                    return self.reply(400, {"error": "invalid_request"})
                code = secrets.token_hex(16)
                with p.lock:
                    p.codes[code] = q
                target = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q["state"]})
                return self.reply(302, None, {"Location": target})
            return self.reply(404, {"error": "not_found"})

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
            if urllib.parse.urlsplit(self.path).path != "/token":
                return self.reply(404, {"error": "not_found"})
            with p.lock:
                req = p.codes.pop(form.get("code", ""), None)
            if req is None or form.get("grant_type") != "authorization_code" \
                    or form.get("redirect_uri") != req["redirect_uri"] \
                    or form.get("client_id") != p.args.client_id \
                    or form.get("client_secret", "") != p.args.client_secret:
                return self.reply(400, {"error": "invalid_grant"})
            verifier = form.get("code_verifier", "")
            if b64url(hashlib.sha256(verifier.encode()).digest()) != req["code_challenge"]:
                return self.reply(400, {"error": "invalid_grant", "error_description": "PKCE"})
            now = int(time.time())
            claims = {"iss": p.issuer, "aud": p.args.client_id, "sub": "sub-" + p.args.user,
                      "preferred_username": p.args.user, "groups": p.args.groups.split(","),
                      "nonce": req["nonce"], "iat": now, "exp": now + 300}
            return self.answer("token", {"id_token": p.sign(claims), "access_token": secrets.token_hex(8),
                                         "token_type": "Bearer"})

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--client-id", default="ostrel")
    ap.add_argument("--client-secret", default="")
    ap.add_argument("--user", default="maria")
    ap.add_argument("--groups", default="ops")
    ap.add_argument("--lifetime", type=float, default=120.0)
    ap.add_argument("--misbehave", default="")
    ap.add_argument("--tls-cert", default="", help="PEM file holding the certificate and its key: serve https")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as workdir:
        provider = Provider(args, workdir)
        server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(provider))
        port = server.server_address[1]
        scheme = "http"
        if args.tls_cert:
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.tls_cert)
            server.socket = context.wrap_socket(server.socket, server_side=True)
            scheme = "https"
        provider.issuer = "%s://127.0.0.1:%d" % (scheme, port)
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.rename(tmp, args.port_file)
        # Ends by itself, so a test that dies leaves nothing running.
        threading.Timer(args.lifetime, server.shutdown).start()
        server.serve_forever()


if __name__ == "__main__":
    main()
