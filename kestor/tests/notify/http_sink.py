#!/usr/bin/env python3
"""A loopback HTTP(S) receiver for tests: the SMS and voice provider's
stand-in and the webhook receiver.

usage: http_sink.py PORT OUT_DIR STATUS [CERT KEY]
Each request is written to OUT_DIR as one JSON file (method, path, headers,
body) and answered with STATUS and {"sid": "SM1"}. A path under /slow/
waits 20 s first; one under /hang/ is written and never answered. Prints READY once it listens; stops by itself after 180 s.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, out, status = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
count = [0]
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path.startswith("/slow/"):
            time.sleep(20)
        with lock:
            count[0] += 1
            name = "%d-%06d" % (time.time_ns(), count[0])
        record = {"method": self.command, "path": self.path, "headers": {k: v for k, v in self.headers.items()},
                  "body": body.decode("utf-8", "replace"), "receivedNs": time.time_ns()}
        tmp = os.path.join(out, "." + name)
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(out, name + ".json"))
        if self.path.startswith("/hang/"):
            time.sleep(180)
            return
        answer = b'{"sid": "SM1"}'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_CONNECT = _handle


server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
if len(sys.argv) > 5:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=lambda: (time.sleep(180), server.shutdown()), daemon=True).start()
print("READY", flush=True)
server.serve_forever()
