#!/usr/bin/env python3
"""A hostile RTSP camera for tests: it answers every request with a redirect
to a second server on another loopback address, which challenges for a
Basic login and reports what it was sent.

    python3 rtsp_redirector.py [--target-host 127.0.0.2]

Prints "listening <port>" once both serve, then "request <method>" for every
request the second server gets and "authorization <value>" for each login it
was sent. It ends when its parent process dies.
"""
import argparse
import ctypes
import os
import signal
import socket
import sys
import threading


def die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() == 1:
        sys.exit(1)


def requests(conn):
    """Yields (method, headers) of each request read from the connection."""
    buf = b""
    while True:
        while b"\r\n\r\n" not in buf:
            chunk = conn.recv(4096)
            if not chunk:
                return
            buf += chunk
        head, buf = buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        yield lines[0].split(" ")[0], headers


def serve(listener, answer):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


def main():
    die_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--target-host", default="127.0.0.2")
    args = parser.parse_args()
    target = socket.socket()
    target.bind((args.target_host, 0))
    target.listen(8)
    target_port = target.getsockname()[1]
    front = socket.socket()
    front.bind(("127.0.0.1", 0))
    front.listen(8)

    def redirect(conn):
        with conn:
            for _method, headers in requests(conn):
                location = f"rtsp://{args.target_host}:{target_port}/h264"
                conn.sendall(f"RTSP/1.0 302 Found\r\nCSeq: {headers.get('cseq', '0')}\r\n"
                             f"Location: {location}\r\nContent-Length: 0\r\n\r\n".encode())

    def challenge(conn):
        with conn:
            for method, headers in requests(conn):
                print(f"request {method}", flush=True)
                if "authorization" in headers:
                    print(f"authorization {headers['authorization']}", flush=True)
                conn.sendall(f"RTSP/1.0 401 Unauthorized\r\nCSeq: {headers.get('cseq', '0')}\r\n"
                             "WWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n".encode())

    threading.Thread(target=serve, args=(target, challenge), daemon=True).start()
    print(f"listening {front.getsockname()[1]}", flush=True)
    serve(front, redirect)


if __name__ == "__main__":
    main()
