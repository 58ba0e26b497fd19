#!/usr/bin/env python3
"""A small HTTP(S) peer for the outbound sender's tests.

usage: http_test_server.py PORT_FILE [CERT KEY]
Writes the port it listens on (loopback) to PORT_FILE. Paths:
  /echo            JSON of the method, path, headers and body received
  /bytes?n=N       N bytes of 'x'
  /redirect?to=URL&code=C   a redirect answer
  /slow?s=S[&seen=NAME]   answers after S seconds; with NAME, first makes an empty file of
                   that name beside PORT_FILE, for the test to wait on the request's arrival
  /headers?n=N     an answer with N header lines of 100 bytes
  /status?code=C   an empty answer with that status
Stops by itself after 120 s.
"""
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        body = self._body()
        if url.path == "/echo":
            reply = {"method": self.command, "path": self.path,
                     "headers": [[k, v] for k, v in self.headers.items()],
                     "body": body.decode("utf-8", "replace")}
            self._send(200, json.dumps(reply).encode(), [("Content-Type", "application/json"),
                                                         ("X-Echo-Auth", self.headers.get("Authorization", ""))])
        elif url.path == "/bytes":
            self._send(200, b"x" * int(q.get("n", "0")))
        elif url.path == "/redirect":
            self._send(int(q.get("code", "302")), b"", [("Location", q["to"])])
        elif url.path == "/slow":
            if "seen" in q:
                seen = os.path.join(os.path.dirname(sys.argv[1]), "seen-" + os.path.basename(q["seen"]))
                open(seen, "w").close()
            time.sleep(float(q.get("s", "5")))
            self._send(200, b"late")
        elif url.path == "/headers":
            self._send(200, b"h", [("X-Fill-%d" % i, "v" * 90) for i in range(int(q.get("n", "0")))])
        elif url.path == "/status":
            self._send(int(q.get("code", "200")))
        else:
            self._send(404, b"no such path")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) >= 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Timer(120, server.shutdown).start()
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
