#!/usr/bin/env python3
"""A browser stand-in for tests, on aiortc: offers to receive H.264 only, posts
the offer to the gateway, applies the answer and decodes the pictures.

    python3 webrtc_viewer.py --base http://127.0.0.1:PORT --token T --camera ID
                             [--frames 50] [--within 10] [--stay]

Prints one JSON line once it has decoded --frames pictures or --within seconds
have passed since the answer was applied: {"status", "error", "frames",
"width", "height", "firstNalTypes", "mergedFrames", "seconds"}. "firstNalTypes"
are the NAL unit types of the first picture handed to the decoder;
"mergedFrames" counts frames handed to it that held more than one picture
(pictures sent with one RTP timestamp). With --stay it keeps
the connection until SIGTERM. Before it ends it closes its session
(DELETE), as a browser does when the viewer leaves. It dies with its parent.
"""
import argparse
import asyncio
import ctypes
import json
import os
import signal
import sys
import time
import urllib.error
import urllib.request

from aiortc import RTCPeerConnection, RTCRtpReceiver, RTCSessionDescription
from aiortc.codecs import h264


def die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() == 1:
        sys.exit(1)


def nal_types(data):
    types, i = [], 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0 or i + 3 >= len(data):
            return types
        types.append(data[i + 3] & 0x1F)
        i += 3


def picture_starts(data):
    """Slices (NAL types 1 and 5) that begin a picture: first_mb_in_slice 0,
    whose Exp-Golomb code is the single bit 1."""
    starts, i = 0, 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0 or i + 4 >= len(data):
            return starts
        if data[i + 3] & 0x1F in (1, 5) and data[i + 4] & 0x80:
            starts += 1
        i += 3


first_encoded = []
merged = [0]  # frames handed to the decoder that hold more than one picture
_decode = h264.H264Decoder.decode


def recording_decode(self, encoded_frame):
    data = bytes(encoded_frame.data)
    if not first_encoded:
        first_encoded.append(nal_types(data))
    if picture_starts(data) > 1:
        merged[0] += 1
    return _decode(self, encoded_frame)


h264.H264Decoder.decode = recording_decode


# Straight to the gateway, whatever proxy the environment names.
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def request(method, url, token, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method)
    req.add_header("Authorization", "Bearer " + token)
    if data is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with opener.open(req, timeout=30) as resp:
            raw = resp.read()
            return resp.status, json.loads(raw) if raw else {}
    except urllib.error.HTTPError as e:
        raw = e.read()
        try:
            return e.code, json.loads(raw)
        except ValueError:
            return e.code, {}


async def run(args):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    result = {"status": 0, "error": "", "frames": 0, "width": 0, "height": 0, "firstNalTypes": [], "mergedFrames": 0,
              "seconds": 0.0}
    pc = RTCPeerConnection()
    transceiver = pc.addTransceiver("video", direction="recvonly")
    codecs = RTCRtpReceiver.getCapabilities("video").codecs
    transceiver.setCodecPreferences([c for c in codecs if c.mimeType in ("video/H264", "video/rtx")])
    enough = asyncio.Event()
    frames = []

    @pc.on("track")
    def on_track(track):
        async def receive():
            while True:
                try:
                    frame = await track.recv()
                except Exception:
                    return
                frames.append((frame.width, frame.height))
                if len(frames) >= args.frames:
                    enough.set()

        asyncio.ensure_future(receive())

    await pc.setLocalDescription(await pc.createOffer())
    base = f"{args.base}/api/cameras/{args.camera}/webrtc"
    status, body = await loop.run_in_executor(
        None, request, "POST", base + "/offer", args.token, {"sdp": pc.localDescription.sdp, "type": "offer"})
    result["status"] = status
    result["error"] = body.get("error", "")
    session = body.get("sessionId", "")
    if status == 200:
        await pc.setRemoteDescription(RTCSessionDescription(body["sdp"], "answer"))
        started = time.monotonic()
        try:
            await asyncio.wait_for(enough.wait(), args.within)
        except asyncio.TimeoutError:
            pass
        result["seconds"] = round(time.monotonic() - started, 3)
        result["frames"] = len(frames)
        if frames:
            result["width"], result["height"] = frames[0]
        result["firstNalTypes"] = first_encoded[0] if first_encoded else []
        result["mergedFrames"] = merged[0]
    print(json.dumps(result), flush=True)
    if args.stay:
        await stop.wait()
    if session:
        await loop.run_in_executor(None, request, "DELETE", f"{base}/{session}", args.token)
    await pc.close()


def main():
    die_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--camera", required=True)
    parser.add_argument("--frames", type=int, default=50)
    parser.add_argument("--within", type=float, default=10.0)
    parser.add_argument("--stay", action="store_true")
    args = parser.parse_args()
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
