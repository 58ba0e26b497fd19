#!/usr/bin/env python3
"""An ONVIF camera for tests: device, media and PTZ services over SOAP 1.2 that
check the WS-Security UsernameToken digest themselves, a record of PTZ
commands, and a WS-Discovery responder on UDP 3702.

Prints "listening <port>" once it serves. Hostile replies under /hostile/...
"""
import argparse
import base64
import datetime
import hashlib
import json
import re
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FAULT_AUTH = (
    '<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:ter="http://www.onvif.org/ver10/error"><s:Body><s:Fault><s:Code><s:Value>s:Sender</s:Value>'
    "<s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode></s:Code><s:Reason><s:Text>Sender not "
    "Authorized</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>"
)
ENV = (
    '<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
    'xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema">'
    "<SOAP-ENV:Body>{}</SOAP-ENV:Body></SOAP-ENV:Envelope>"
)

PROFILES = [
    ("prof_main", "Main", "H264", 1920, 1080, True),
    ("prof_hevc", "HEVC", "H265", 1920, 1080, False),
    ("prof_sub", "Sub", "H264", 640, 360, False),
]


def profile_xml(token, name, enc, w, h, ptz):
    p = (
        f'<trt:Profiles token="{token}" fixed="true"><tt:Name>{name}</tt:Name>'
        f'<tt:VideoEncoderConfiguration token="enc_{token}"><tt:Name>enc</tt:Name><tt:Encoding>{enc}</tt:Encoding>'
        f"<tt:Resolution><tt:Width>{w}</tt:Width><tt:Height>{h}</tt:Height></tt:Resolution>"
        "</tt:VideoEncoderConfiguration>"
    )
    if ptz:
        p += '<tt:PTZConfiguration token="ptz0"><tt:Name>ptz</tt:Name></tt:PTZConfiguration>'
    return p + "</trt:Profiles>"


def element(body, name):
    m = re.search(r"<(?:\w+:)?%s(?:\s[^>]*)?>(.*?)</(?:\w+:)?%s>" % (name, name), body, re.S)
    return m.group(1) if m else None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    user = "admin"
    password = "s3cret"
    log_path = None
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self, entry):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def token_ok(self, body):
        user = element(body, "Username")
        digest = element(body, "Password")
        nonce = element(body, "Nonce")
        created = element(body, "Created")
        if None in (user, digest, nonce, created) or user != self.user:
            return False
        expected = base64.b64encode(
            hashlib.sha1(base64.b64decode(nonce) + created.encode() + self.password.encode()).digest()
        ).decode()
        return expected == digest

    def send(self, status, text, ctype="application/soap+xml; charset=utf-8"):
        data = text.encode() if isinstance(text, str) else text
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        ctype = self.headers.get("Content-Type", "")
        action = re.search(r'action="([^"]*)"', ctype)
        action = action.group(1) if action else ""
        op = action.rsplit("/", 1)[-1]
        path = self.path
        self.record({"path": path, "op": op, "body": body})
        if path == "/slow":
            # A camera that takes its time: long enough for the test to see several waiting.
            import time
            time.sleep(6)
            return self.send(503, "busy", "text/plain")
        if path == "/hostile/big":
            return self.send(200, b"<a>" + b"x" * (5 * 1024 * 1024) + b"</a>")
        if path == "/hostile/deep":
            return self.send(200, "<a>" * 200000 + "</a>" * 200000)
        host = self.headers.get("Host", "127.0.0.1")
        if op == "GetSystemDateAndTime":
            now = datetime.datetime.now(datetime.timezone.utc)
            return self.send(
                200,
                ENV.format(
                    "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Time>"
                    f"<tt:Hour>{now.hour}</tt:Hour><tt:Minute>{now.minute}</tt:Minute><tt:Second>{now.second}</tt:Second>"
                    f"</tt:Time><tt:Date><tt:Year>{now.year}</tt:Year><tt:Month>{now.month}</tt:Month><tt:Day>{now.day}"
                    "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"
                ),
            )
        if not self.token_ok(body):
            return self.send(400, FAULT_AUTH)
        if op == "GetDeviceInformation":
            return self.send(
                200,
                ENV.format(
                    "<tds:GetDeviceInformationResponse><tds:Manufacturer>Standin &amp; Co</tds:Manufacturer>"
                    "<tds:Model>SC-1</tds:Model></tds:GetDeviceInformationResponse>"
                ),
            )
        if op == "GetCapabilities":
            base = f"http://{host}"
            return self.send(
                200,
                ENV.format(
                    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
                    f"<tt:Media>\n  <tt:XAddr>{base}/onvif/media</tt:XAddr></tt:Media>"
                    f"<tt:PTZ><tt:XAddr>{base}/onvif/ptz</tt:XAddr></tt:PTZ>"
                    "</tds:Capabilities></tds:GetCapabilitiesResponse>"
                ),
            )
        if op == "GetProfiles":
            return self.send(
                200, ENV.format("<trt:GetProfilesResponse>" + "".join(profile_xml(*p) for p in PROFILES) + "</trt:GetProfilesResponse>")
            )
        if op == "GetStreamUri":
            token = element(body, "ProfileToken")
            return self.send(
                200,
                ENV.format(
                    f"<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://user:pw@0.0.0.0:554/stream/{token}</tt:Uri>"
                    "</trt:MediaUri></trt:GetStreamUriResponse>"
                ),
            )
        if op == "GetSnapshotUri":
            token = element(body, "ProfileToken")
            return self.send(
                200,
                ENV.format(
                    f"<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>http://{host}/snap/{token}.jpg</tt:Uri>"
                    "</trt:MediaUri></trt:GetSnapshotUriResponse>"
                ),
            )
        if op in ("ContinuousMove", "Stop", "GotoPreset"):
            self.record({"ptz": op, "body": body})
            return self.send(200, ENV.format(f"<tptz:{op}Response/>"))
        if op == "GetPresets":
            return self.send(
                200,
                ENV.format(
                    '<tptz:GetPresetsResponse><tptz:Preset token="1"><tt:Name>Gate</tt:Name></tptz:Preset>'
                    '<tptz:Preset token="a&amp;b"></tptz:Preset></tptz:GetPresetsResponse>'
                ),
            )
        return self.send(500, ENV.format("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>Receiver</SOAP-ENV:Value></SOAP-ENV:Code></SOAP-ENV:Fault>"))


def probe_match(xaddr, uuid_text, relates):
    return (
        '<?xml version="1.0" encoding="UTF-8"?><e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" '
        'xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
        'xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><e:Header><w:RelatesTo>' + relates + "</w:RelatesTo></e:Header>"
        "<e:Body><d:ProbeMatches><d:ProbeMatch><w:EndpointReference><w:Address>urn:uuid:" + uuid_text +
        "</w:Address></w:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
        "<d:Scopes>onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/hardware/SC-1 "
        "onvif://www.onvif.org/location/Dock</d:Scopes><d:XAddrs>" + xaddr + "</d:XAddrs>"
        "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>"
    )


def discovery_responder(bind_ip, http_port, hostile, log_path):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", 3702))
    mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(bind_ip))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    while True:
        data, peer = sock.recvfrom(65536)
        text = data.decode("utf-8", "replace")
        if "Probe" not in text:
            continue
        m = re.search(r"<(?:\w+:)?MessageID>([^<]*)<", text)
        relates = m.group(1) if m else ""
        if log_path:
            with open(log_path, "a") as f:
                f.write(json.dumps({"probe_from": peer[0]}) + "\n")
        if hostile:
            # A datagram near the size limit, and one nested very deeply.
            sock.sendto(("<d:ProbeMatch>" + "<x>" * 15000 + "</d:ProbeMatch>").encode()[:61000], peer)
            sock.sendto(("<a>" * 20000).encode(), peer)
        xaddrs = f"http://169.254.10.10:{http_port}/onvif/device_service http://{bind_ip}:{http_port}/onvif/device_service"
        sock.sendto(probe_match(xaddrs, "5f1c0d2e-0000-4000-8000-00000000c0de", relates).encode(), peer)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--password", default="s3cret")
    ap.add_argument("--log")
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--discovery", action="store_true")
    ap.add_argument("--hostile", action="store_true")
    args = ap.parse_args()
    Handler.password = args.password
    Handler.log_path = args.log
    server = ThreadingHTTPServer((args.bind, 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.discovery:
        threading.Thread(target=discovery_responder, args=(args.bind, port, args.hostile, args.log), daemon=True).start()
    print(f"listening {port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
