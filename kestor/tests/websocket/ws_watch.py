#!/usr/bin/env python3
"""Holds one /ws/tags connection open for the process tests and reports as it goes.

Usage: ws_watch.py URL ORIGIN MESSAGES_JSON MAX_SECONDS
Sends the messages of the JSON list: a text at once, {"at": S, "text": T}
S seconds after the connection opened. Prints "open" once connected, every
frame at once as "frame <text>" and, when the server closes,
"close <code> <reason>". Ends at the close or after MAX_SECONDS ("timeout").
"""
import json
import sys
import time

from websockets.exceptions import ConnectionClosed
from websockets.sync.client import connect


def main():
    url, origin, messages, limit = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), float(sys.argv[4])
    with connect(url, origin=origin or None, open_timeout=10, close_timeout=2) as ws:
        start = time.monotonic()
        print("open", flush=True)
        pending = sorted(((0.0, m) if isinstance(m, str) else (float(m["at"]), m["text"]) for m in messages),
                         key=lambda p: p[0])
        try:
            while True:
                now = time.monotonic() - start
                while pending and pending[0][0] <= now:
                    ws.send(pending.pop(0)[1])
                wake = min([limit] + [p[0] for p in pending])
                if now >= limit:
                    raise TimeoutError
                try:
                    print("frame " + ws.recv(timeout=max(wake - now, 0.01)), flush=True)
                except TimeoutError:
                    if time.monotonic() - start >= limit:
                        raise
        except TimeoutError:
            print("timeout", flush=True)
        except ConnectionClosed as e:
            if e.rcvd is not None:
                print("close %d %s" % (e.rcvd.code, e.rcvd.reason), flush=True)
            else:
                print("close none", flush=True)


main()
