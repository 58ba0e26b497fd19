#!/usr/bin/env python3
"""Talks to /ws/tags for the process tests.

Usage: ws_client.py URL ORIGIN MESSAGES_JSON QUIET_SECONDS
Sends each message of the JSON list, prints "connected" once the first frame
has arrived (at once when nothing was sent), then collects
frames until the server closes or nothing arrives for QUIET_SECONDS, and
prints one JSON line {"frames": [...], "close": [code, reason] | null}.
"""
import json
import sys

from websockets.exceptions import ConnectionClosed
from websockets.sync.client import connect


def main():
    url, origin, messages, quiet = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), float(sys.argv[4])
    frames = []
    close = None
    with connect(url, origin=origin or None, open_timeout=10, close_timeout=2) as ws:
        try:
            for m in messages:
                ws.send(m)
            if messages:
                frames.append(ws.recv(timeout=10))
            print("connected", flush=True)
            while True:
                frames.append(ws.recv(timeout=quiet))
        except TimeoutError:
            pass
        except ConnectionClosed as e:
            if e.rcvd is not None:
                close = [e.rcvd.code, e.rcvd.reason]
    print(json.dumps({"frames": frames, "close": close}), flush=True)


main()
