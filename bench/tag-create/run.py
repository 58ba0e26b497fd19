#!/usr/bin/env python3
"""Creating device tags on a real gateway on loopback, as the designer's device import does.

Each binary given gets a fresh gateway with its own throwaway data folder (source control on, as
shipped) holding one Modbus device and TAGS device tags already; then:
  create:  COUNT more device tags through POST /api/config/tags, IN_FLIGHT requests at a time
           (the designer's device import keeps 16 in flight): the whole run's time and each
           request's p50/p99;
  batches: COUNT device tags more through POST /api/config/tags/import, 200 a request one after
           the other (collision "skip");
  import:  COUNT device tags more in one POST /api/config/tags/import, timed;
  baseline: a 4 KiB write with O_DSYNC in the data folder (p50 of 200), and the project file
           written once as the gateway writes it (temporary file, fsync, rename, fsync of the
           folder; p50 of 20), the floor of a create that must survive a crash.

  ./dev.sh shell python3 bench/tag-create/run.py \\
      --kestor build/baseline/ostrel-kestor --kestor build/kestor/ostrel-kestor
"""

import argparse
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tag_entry(i):
    return {"path": f"Line{i // 100}/HR{i}", "dataType": "float", "type": "device", "device": "PLC1",
            "address": f"HR{i}:float32"}


class Gateway:
    def __init__(self, binary, tags):
        self.dir = tempfile.mkdtemp(prefix="ostrel-tagcreate-")
        self.port = free_port()
        document = {
            "kestor": {"bindAddress": "127.0.0.1", "port": self.port, "tlsDisable": True},
            "deviceConnections": [{"name": "PLC1", "driver": "modbus-tcp", "endpoint": "127.0.0.1:1",
                                   "enabled": False}],
            "providers": [{"name": "Default", "tags": [tag_entry(i) for i in range(tags)]}],
        }
        with open(os.path.join(self.dir, "ostrel_project.json"), "w") as f:
            json.dump(document, f, indent=2)
        env = dict(os.environ)
        env.update({"OSTREL_LOG_PATH": "", "OSTREL_PROJECT": "", "OSTREL_WEB_DIST": "",
                    "OSTREL_ESIGNATURE_HMAC_KEY": ""})
        self.log = open(os.path.join(self.dir, "stdout.log"), "wb")
        self.proc = subprocess.Popen([binary, "--data-dir", self.dir, "--log-level", "info"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            with open(os.path.join(self.dir, "stdout.log"), "rb") as f:
                if b"gate OPEN" in f.read():
                    break
            if self.proc.poll() is not None:
                raise RuntimeError("gateway ended at start")
            time.sleep(0.1)
        else:
            raise RuntimeError("gateway did not open its gate")
        first = ""
        with open(os.path.join(self.dir, "ostrel_first_boot.txt")) as f:
            for line in f:
                line = line.rstrip("\n")
                if len(line) == 68 and line.startswith("    "):
                    first = line[4:]
        admin = {"username": "admin", "password": "correct horse"}
        st, _ = self.request("POST", "/api/commissioning/admin", json.dumps(admin),
                             {"X-Ostrel-Commissioning-Token": first})
        assert st == 201, st
        st, body = self.request("POST", "/api/auth/login", json.dumps(admin))
        assert st == 200, (st, body)
        self.token = json.loads(body)["token"]

    def auth(self):
        return {"Authorization": "Bearer " + self.token}

    def request(self, method, path, body=None, headers=None, timeout=300, conn=None):
        c = conn or http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = {"Content-Type": "application/json"}
            h.update(headers or {})
            c.request(method, path, body=body, headers=h)
            r = c.getresponse()
            return r.status, r.read()
        finally:
            if conn is None:
                c.close()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def create_run(gw, first, count, in_flight):
    lock = threading.Lock()
    todo = list(range(first, first + count))
    waits, statuses = [], {}

    def worker():
        conn = http.client.HTTPConnection("127.0.0.1", gw.port, timeout=300)
        while True:
            with lock:
                if not todo:
                    break
                i = todo.pop(0)
            e = tag_entry(i)
            body = json.dumps({"path": "[Default]" + e["path"], "dataType": e["dataType"], "type": "device",
                               "device": e["device"], "address": e["address"]})
            t0 = time.monotonic()
            st, _ = gw.request("POST", "/api/config/tags", body, gw.auth(), conn=conn)
            with lock:
                waits.append(time.monotonic() - t0)
                statuses[st] = statuses.get(st, 0) + 1
        conn.close()

    t0 = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(in_flight)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - t0, waits, statuses


def batches_run(gw, first, count, size=200):
    t0 = time.monotonic()
    statuses = {}
    for start in range(first, first + count, size):
        body = json.dumps({"provider": "Default", "collision": "skip",
                           "tags": [tag_entry(i) for i in range(start, min(start + size, first + count))]})
        st, _ = gw.request("POST", "/api/config/tags/import", body, gw.auth())
        statuses[st] = statuses.get(st, 0) + 1
    return time.monotonic() - t0, statuses


def import_run(gw, first, count):
    body = json.dumps({"provider": "Default", "collision": "refuse",
                       "tags": [tag_entry(i) for i in range(first, first + count)]})
    t0 = time.monotonic()
    st, reply = gw.request("POST", "/api/config/tags/import", body, gw.auth())
    return time.monotonic() - t0, st


def dsync_p50(folder):
    p = os.path.join(folder, "sync-probe")
    fd = os.open(p, os.O_WRONLY | os.O_CREAT | os.O_DSYNC, 0o600)
    page = b"\0" * 4096
    os.pwrite(fd, page, 0)
    t = []
    for _ in range(200):
        a = time.perf_counter_ns()
        os.pwrite(fd, page, 0)
        t.append(time.perf_counter_ns() - a)
    os.close(fd)
    os.unlink(p)
    return statistics.median(t) / 1e6


def atomic_write_p50(folder):
    with open(os.path.join(folder, "ostrel_project.json"), "rb") as f:
        text = f.read()
    target = os.path.join(folder, "probe.json")
    t = []
    for _ in range(20):
        a = time.perf_counter_ns()
        tmp = target + ".tmp"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, text)
        os.fsync(fd)
        os.close(fd)
        os.rename(tmp, target)
        dfd = os.open(folder, os.O_RDONLY)
        os.fsync(dfd)
        os.close(dfd)
        t.append(time.perf_counter_ns() - a)
    os.unlink(target)
    return statistics.median(t) / 1e6, len(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestor", action="append", required=True)
    ap.add_argument("--tags", type=int, default=1000, help="device tags in the project at the start")
    ap.add_argument("--count", type=int, default=1200)
    ap.add_argument("--in-flight", type=int, default=16)
    args = ap.parse_args()
    print(f"{time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}, load average "
          f"{open('/proc/loadavg').read().split()[0:3]}")
    for binary in args.kestor:
        gw = Gateway(binary, args.tags)
        try:
            sync = dsync_p50(gw.dir)
            write, size = atomic_write_p50(gw.dir)
            total, waits, statuses = create_run(gw, args.tags, args.count, args.in_flight)
            print(f"{binary}: create {args.count} ({args.in_flight} in flight, {args.tags} tags before): "
                  f"{total:.1f} s, {args.count / total:.1f}/s, p50 {pct(waits, 50) * 1000:.1f} ms, "
                  f"p99 {pct(waits, 99) * 1000:.1f} ms, statuses {statuses}")
            took, sts = batches_run(gw, args.tags + args.count, args.count)
            print(f"{binary}: import {args.count} 200 a request: {took:.2f} s, statuses {sts}")
            took, st = import_run(gw, args.tags + 2 * args.count, args.count)
            print(f"{binary}: import {args.count} in one request: {took:.2f} s, status {st}")
            write2, size2 = atomic_write_p50(gw.dir)
            print(f"{binary}: baseline O_DSYNC 4 KiB write p50 {sync:.2f} ms; project file "
                  f"({size} bytes) written atomically p50 {write:.2f} ms; after ({size2} bytes) {write2:.2f} ms")
        finally:
            gw.stop()


if __name__ == "__main__":
    main()
