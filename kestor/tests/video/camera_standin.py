#!/usr/bin/env python3
"""An HTTP camera for tests: Digest authentication, a still JPEG, a motion-JPEG
stream whose frames carry an EXIF thumbnail, an HLS playlist with its
segments, a media file served in byte ranges, 401, 404, an HTML page and
/basic, which asks for a Basic login.

Prints "listening <port>" once it serves. With --frame-out the frame it serves
is written there first, for the test to compare bytes.
"""
import argparse
import hashlib
import os
import secrets
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def make_jpeg(seed, thumbnail=None):
    """A structurally valid baseline JPEG: markers, lengths, stuffed entropy data."""
    out = b"\xff\xd8"
    if thumbnail is not None:
        # EXIF APP1 carrying a whole second JPEG, as cameras store thumbnails.
        out += segment(0xE1, b"Exif\x00\x00" + b"MM\x00\x2a\x00\x00\x00\x08" + thumbnail)
    out += segment(0xDB, bytes([0]) + bytes(range(1, 65)))
    out += segment(0xC0, b"\x08\x00\x10\x00\x10\x01\x01\x11\x00")
    out += segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    body = bytearray()
    for i in range(4000):
        b = (seed * 31 + i * 7) & 0xFF
        body.append(b)
        if b == 0xFF:
            body.append(0x00)  # byte stuffing
        if i == 2000:
            body += b"\xff\xd3"  # a restart marker mid-scan
    return out + bytes(body) + b"\xff\xd9"


FRAME = make_jpeg(5, thumbnail=make_jpeg(9))
STILL = make_jpeg(3)
SEGMENTS = {f"seg_{i:03d}.ts": bytes(((i * 13 + k * 7) & 0xFF) for k in range(47 * 188)) for i in range(3)}
PLAYLIST = (
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
    + "".join(f"#EXTINF:2.0,\n{name}\n" for name in SEGMENTS)
).encode()
CLIP = bytes(((k * 31) ^ (k >> 8)) & 0xFF for k in range(300_000))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    realm = "camera"
    user = "admin"
    password = ""

    def log_message(self, *args):
        pass

    def authorised(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        fields = {}
        for part in header[7:].split(","):
            if "=" in part:
                k, v = part.strip().split("=", 1)
                fields[k] = v.strip('"')
        if fields.get("username") != self.user:
            return False
        ha1 = hashlib.md5(f"{self.user}:{self.realm}:{self.password}".encode()).hexdigest()
        ha2 = hashlib.md5(f"{self.command}:{fields.get('uri', '')}".encode()).hexdigest()
        if "qop" in fields:
            expected = hashlib.md5(
                f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:{fields.get('qop')}:{ha2}".encode()
            ).hexdigest()
        else:
            expected = hashlib.md5(f"{ha1}:{fields.get('nonce')}:{ha2}".encode()).hexdigest()
        return fields.get("response") == expected

    def challenge(self):
        body = b"<html><body>401 Unauthorized</body></html>"
        self.send_response(401)
        self.send_header(
            "WWW-Authenticate", f'Digest realm="{self.realm}", qop="auth", nonce="{secrets.token_hex(16)}", algorithm=MD5'
        )
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reply(self, status, ctype, body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/404":
            return self.reply(404, "text/html", b"<html>not here</html>")
        if path == "/page.html":
            return self.reply(200, "text/html", b"<html><body>camera setup page</body></html>")
        if path == "/hls/page.html":
            return self.reply(200, "text/html", b"<html><script src='/hls/evil.js'></script></html>")
        if path == "/hls/evil.js":
            return self.reply(200, "application/javascript", b"fetch('/api/users')")
        if path == "/basic":
            # A camera that offers only Basic: a login sent in clear is answered 200.
            if self.headers.get("Authorization", "").startswith("Basic "):
                return self.reply(200, "text/plain", b"clear-text login received")
            self.send_response(401)
            self.send_header("WWW-Authenticate", f'Basic realm="{self.realm}"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/still.jpg")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not self.authorised():
            return self.challenge()
        if path == "/still.jpg":
            return self.reply(200, "image/jpeg", STILL)
        if path == "/hls/live.m3u8":
            return self.reply(200, "application/x-mpegURL", PLAYLIST)
        if path.startswith("/hls/") and path[5:] in SEGMENTS:
            return self.reply(200, "video/mp2t", SEGMENTS[path[5:]])
        if path == "/empty":
            return self.reply(200, "video/mp4", b"")
        if path == "/crooked-head.mp4":
            # Range headers carrying a bare CR: a second header line for a lenient parser.
            self.send_response(206)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Accept-Ranges", "bytes\rSet-Cookie: taken=1")
            self.send_header("Content-Range", "bytes 0-9/100\rSet-Cookie: taken=1")
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(CLIP[:10])
            return
        if path == "/clip.mp4":
            return self.clip()
        if path == "/mjpeg":
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                for _ in range(200):
                    part = b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(FRAME)
                    # Split the frame so the reader sees it arrive in pieces.
                    self.wfile.write(part + FRAME[:700])
                    self.wfile.flush()
                    time.sleep(0.02)
                    self.wfile.write(FRAME[700:] + b"\r\n")
                    self.wfile.flush()
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        return self.reply(404, "text/plain", b"no such path")


    def clip(self):
        """One "bytes=a-b" or "bytes=a-" range answers 206; anything else the whole file."""
        spec = self.headers.get("Range", "")
        total = len(CLIP)
        if spec.startswith("bytes=") and "," not in spec and "-" in spec:
            first, last = spec[6:].split("-", 1)
            if first.isdigit() and (last.isdigit() or last == ""):
                start, end = int(first), min(int(last) if last else total - 1, total - 1)
                if start <= end:
                    self.send_response(206)
                    self.send_header("Content-Type", "video/mp4")
                    self.send_header("Accept-Ranges", "bytes")
                    self.send_header("Content-Range", f"bytes {start}-{end}/{total}")
                    self.send_header("Content-Length", str(end - start + 1))
                    self.end_headers()
                    self.wfile.write(CLIP[start : end + 1])
                    return
        self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(total))
        self.end_headers()
        self.wfile.write(CLIP)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--password", default="s3cret")
    ap.add_argument("--frame-out")
    ap.add_argument("--still-out")
    ap.add_argument("--media-out", help="folder to write the playlist, segments and clip into")
    args = ap.parse_args()
    if args.media_out:
        os.makedirs(os.path.join(args.media_out, "hls"), exist_ok=True)
        for name, data in [("hls/live.m3u8", PLAYLIST), ("clip.mp4", CLIP)] + [("hls/" + n, d) for n, d in SEGMENTS.items()]:
            with open(os.path.join(args.media_out, name), "wb") as f:
                f.write(data)
    Handler.password = args.password
    if args.frame_out:
        with open(args.frame_out, "wb") as f:
            f.write(FRAME)
    if args.still_out:
        with open(args.still_out, "wb") as f:
            f.write(STILL)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
