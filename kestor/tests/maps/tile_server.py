#!/usr/bin/env python3
"""A tile server stand-in for the gateway's tile proxy tests.

The first path segment picks the answer: png, jpeg, webp (a small image of
that kind), textplain (a PNG labelled text/plain), html, 404, 403, big (a PNG
one byte over 2 MiB), exact (a PNG of exactly 2 MiB), silent (no answer),
held (a PNG, once /release has been asked for). Every request's path and
headers go to --log as one JSON line, with "held": the held requests waiting
when it came. Prints the port it listens on; with --cert and --key it speaks
TLS."""
import argparse
import http.server
import json
import ssl
import sys
import threading

PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 24
JPEG = b"\xff\xd8\xff\xe0" + b"\0" * 16
WEBP = b"RIFF\x10\0\0\0WEBPVP8 " + b"\0" * 8
TWO_MIB = 2 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        mode = self.path.strip("/").split("/")[0]
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()),
                                  "held": self.server.held}) + "\n")
            if mode == "held":
                self.server.held += 1
        if mode == "silent":
            self.server.silenced.wait(30)
            return
        if mode == "release":
            self.server.released.set()
        if mode == "held":
            self.server.released.wait(60)
            with self.server.log_lock:
                self.server.held -= 1
        status, kind, body = 200, "image/png", PNG
        if mode == "jpeg":
            kind, body = "image/jpeg", JPEG
        elif mode == "webp":
            kind, body = "image/webp", WEBP
        elif mode == "textplain":
            kind = "text/plain"
        elif mode == "html":
            kind, body = "text/html", b"<html><body>Tile service error</body></html>"
        elif mode in ("404", "403"):
            status, kind, body = int(mode), "text/plain", b"no"
        elif mode == "big":
            body = PNG + b"\0" * (TWO_MIB + 1 - len(PNG))
        elif mode == "exact":
            body = PNG + b"\0" * (TWO_MIB - len(PNG))
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = a.log
    server.log_lock = threading.Lock()
    server.silenced = threading.Event()
    server.released = threading.Event()
    server.held = 0
    if a.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.cert, a.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"listening {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
