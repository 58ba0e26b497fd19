#!/usr/bin/env python3
"""WebRTC receivers for the relay bench, on aiortc: N viewers of one camera,
counting the pictures that reach their decoder (without decoding them), and
the CPU time of the process that serves them over the same window.

    webrtc_receivers.py gateway <base-url> <token> <camera-id> <server-pid> <viewers> <seconds>
    webrtc_receivers.py program <fanout-binary> <rtsp-url> <user> <password> <viewers> <seconds>
    webrtc_receivers.py camera <rtsp-url-with-login> <seconds>

The camera mode counts the camera's own pictures (demux only) over the
window, started 3 s in like the others.

Prints one JSON line: {"viewers", "seconds", "frames", "framesPerViewerPerSecond", "cpuSeconds"}.
"""
import asyncio
import json
import os
import subprocess
import sys
import time
import urllib.request

from aiortc import RTCPeerConnection, RTCRtpReceiver, RTCSessionDescription
from aiortc.codecs import h264

counts = {}


def counting_decode(self, encoded_frame):
    counts[id(self)] = counts.get(id(self), 0) + 1
    return []


h264.H264Decoder.decode = counting_decode
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_ticks(pid):
    """CPU ticks per thread name, to see where the time goes."""
    by_name = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
        except OSError:
            continue
        name = head.split("(", 1)[1]
        fields = tail.split()
        by_name[name] = by_name.get(name, 0) + int(fields[11]) + int(fields[12])
    return by_name


async def viewer_offer():
    pc = RTCPeerConnection()
    t = pc.addTransceiver("video", direction="recvonly")
    codecs = RTCRtpReceiver.getCapabilities("video").codecs
    t.setCodecPreferences([c for c in codecs if c.mimeType in ("video/H264", "video/rtx")])

    @pc.on("track")
    def on_track(track):
        async def drain():
            while True:
                try:
                    await track.recv()
                except Exception:
                    return
        asyncio.ensure_future(drain())

    await pc.setLocalDescription(await pc.createOffer())
    return pc


def post_offer(base, token, camera, sdp):
    req = urllib.request.Request(f"{base}/api/cameras/{camera}/webrtc/offer",
                                 data=json.dumps({"sdp": sdp}).encode(), method="POST")
    req.add_header("Authorization", "Bearer " + token)
    req.add_header("Content-Type", "application/json")
    with opener.open(req, timeout=60) as resp:
        return json.loads(resp.read())["sdp"]


def camera_rate(url, seconds):
    import av
    container = av.open(url, options={"rtsp_transport": "tcp"}, timeout=10)
    stream = container.streams.video[0]
    start, frames, started, last_pts = time.monotonic(), 0, None, None
    for packet in container.demux(stream):
        now = time.monotonic()
        # The demuxer may hand out one access unit in several packets of one time.
        if now - start < 3 or packet.size == 0 or packet.pts == last_pts:
            continue
        last_pts = packet.pts
        if started is None:
            started = now
        if now - started >= seconds:
            break
        frames += 1
    print(json.dumps({"seconds": round(time.monotonic() - started, 2), "frames": frames,
                      "framesPerSecond": round(frames / (time.monotonic() - started), 2)}), flush=True)


async def main():
    mode = sys.argv[1]
    viewers, seconds = int(sys.argv[-2]), float(sys.argv[-1])
    loop = asyncio.get_running_loop()
    program = None
    if mode == "gateway":
        base, token, camera, pid = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
        answer = lambda sdp: post_offer(base, token, camera, sdp)
    else:
        program = subprocess.Popen([sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        pid = program.pid

        def answer(sdp):
            program.stdin.write(json.dumps({"sdp": sdp}) + "\n")
            program.stdin.flush()
            reply = json.loads(program.stdout.readline())
            if "sdp" not in reply:
                raise RuntimeError(reply.get("error", "no answer"))
            return reply["sdp"]

    pcs = []
    for _ in range(viewers):
        pc = await viewer_offer()
        sdp = await loop.run_in_executor(None, answer, pc.localDescription.sdp)
        await pc.setRemoteDescription(RTCSessionDescription(sdp, "answer"))
        pcs.append(pc)
    await asyncio.sleep(3)  # every viewer connected and past its first key frame
    before, cpu_before, start = sum(counts.values()), cpu_seconds(pid), time.monotonic()
    threads_before = thread_ticks(pid)
    await asyncio.sleep(seconds)
    frames, cpu, elapsed = sum(counts.values()) - before, cpu_seconds(pid) - cpu_before, time.monotonic() - start
    threads = {k: v - threads_before.get(k, 0) for k, v in thread_ticks(pid).items()}
    busiest = dict(sorted(((k, round(v / TICKS, 2)) for k, v in threads.items() if v > 0), key=lambda kv: -kv[1])[:8])
    print(json.dumps({"viewers": viewers, "seconds": round(elapsed, 2), "frames": frames,
                      "framesPerViewerPerSecond": round(frames / viewers / elapsed, 2),
                      "cpuSeconds": round(cpu, 3), "busiestThreads": busiest}), flush=True)
    for pc in pcs:
        await pc.close()
    if program:
        program.stdin.close()
        program.wait(timeout=30)


if sys.argv[1] == "camera":
    camera_rate(sys.argv[2], float(sys.argv[3]))
else:
    asyncio.run(main())
