#!/usr/bin/env python3
"""An RTSP camera for tests, on gst-rtsp-server.

    python3 rtsp_camera.py [--port N] [--user U] [--password P] [--auth digest|basic]
                           [--stall-after FRAMES]

Mounts (every one needs the login):
    /h264      640x360, 25 fps H.264 (x264), a key frame every second
    /h264-alt  the same picture under a second path
    /stall     like /h264, but each client's video stops after --stall-after
               frames (default 50) while its session stays open
    /jpeg      320x240 motion JPEG over RTP

Prints "listening <port>" once it serves (port 0, the default, lets the system
choose), "client connected" for every RTSP connection and "stalled" when a
/stall client's video stops. It ends when its
parent process dies (PR_SET_PDEATHSIG) and on SIGTERM or SIGINT.
"""
import argparse
import ctypes
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

H264 = (
    "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=360,framerate=25/1 "
    "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bframes=0 "
    "! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay0 pt=96 config-interval=1 )"
)
JPEG = (
    "( videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=10/1 "
    "! jpegenc ! rtpjpegpay name=pay0 pt=26 )"
)


def die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() == 1:
        sys.exit(1)


def stall_after(frames):
    """Drops every buffer of a client's video after `frames` of them."""

    def configure(_factory, media):
        pay = media.get_element().get_by_name("pay0")
        seen = {"n": 0}

        def probe(_pad, info):
            if info.type & Gst.PadProbeType.BUFFER_LIST:
                return Gst.PadProbeReturn.OK
            seen["n"] += 1
            if seen["n"] <= frames:
                return Gst.PadProbeReturn.OK
            if seen["n"] == frames + 1:
                print("stalled", flush=True)
            return Gst.PadProbeReturn.DROP

        pay.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, probe)

    return configure


def main():
    die_with_parent()
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="viewer")
    ap.add_argument("--password", default="s3cret:pass")
    ap.add_argument("--auth", choices=("digest", "basic"), default="digest")
    ap.add_argument("--stall-after", type=int, default=50)
    args = ap.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "viewer")
    if args.auth == "digest":
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        auth.add_digest(args.user, args.password, token)
    else:
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
    server.set_auth(auth)

    mounts = server.get_mount_points()
    for path, launch, configure in (
        ("/h264", H264, None),
        ("/h264-alt", H264, None),
        ("/stall", H264, stall_after(args.stall_after)),
        ("/jpeg", JPEG, None),
    ):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(False)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("viewer", "media.factory.access", True)
        permissions.add_permission_for_role("viewer", "media.factory.construct", True)
        factory.set_permissions(permissions)
        if configure:
            factory.connect("media-configure", configure)
        mounts.add_factory(path, factory)

    def connected(_server, _client):
        print("client connected", flush=True)

    server.connect("client-connected", connected)
    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr, flush=True)
        sys.exit(1)

    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    print(f"listening {server.get_bound_port()}", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
