#!/usr/bin/env python3
"""One caller against the others on a real gateway on loopback.

Two loads, each on a fresh gateway with its own throwaway data folder:
  saves:   one signed-in administrator keeps PARALLEL saves of an ~8 MB project
           in flight; meanwhile /health is asked one request at a time
           (p50/p99 of its answer time), a second user lists the projects and
           reads the tag groups; how long each save waited for its answer.
  readers: READERS clients list the projects and read the big project over and
           over; meanwhile one save is timed, one after the other.

Every binary given is measured in the same run, one after the other:
  ./dev.sh shell python3 bench/project-fairness/run.py \\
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
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Gateway:
    def __init__(self, binary):
        self.dir = tempfile.mkdtemp(prefix="ostrel-fair-")
        self.port = free_port()
        with open(os.path.join(self.dir, "ostrel_project.json"), "w") as f:
            json.dump({"kestor": {"bindAddress": "127.0.0.1", "port": self.port, "tlsDisable": True}}, f)
        env = dict(os.environ)
        env.update({"OSTREL_LOG_PATH": "", "OSTREL_PROJECT": "", "OSTREL_WEB_DIST": "",
                    "OSTREL_ESIGNATURE_HMAC_KEY": ""})
        self.log = open(os.path.join(self.dir, "stdout.log"), "wb")
        self.proc = subprocess.Popen([binary, "--data-dir", self.dir], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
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
        self.token = self.login("admin")
        st, body = self.request("POST", "/api/config/users", json.dumps(
            {"username": "other", "password": "correct horse", "role": "Developer"}), self.auth())
        assert st in (200, 201), (st, body)
        self.other = self.login("other")

    def login(self, user):
        st, body = self.request("POST", "/api/auth/login",
                                json.dumps({"username": user, "password": "correct horse"}))
        assert st == 200, (st, body)
        return json.loads(body)["token"]

    def auth(self, token=None):
        return {"Authorization": "Bearer " + (token or self.token)}

    def request(self, method, path, body=None, headers=None, timeout=300):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = {"Content-Type": "application/json"}
            h.update(headers or {})
            c.request(method, path, body=body, headers=h)
            r = c.getresponse()
            return r.status, r.read()
        finally:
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


def big_project(target_bytes):
    screens = []
    i = 0
    size = 0
    while size < target_bytes:
        children = [{"id": f"c{c}", "type": "label",
                     "props": {"text": f"Motor {c} of line {i}", "binding": f"[default]Line{i}/M{c}"}}
                    for c in range(400)]
        s = {"name": f"Screen{i}", "route": f"/s{i}",
             "root": {"id": "root", "type": "container", "children": children}}
        size += len(json.dumps(s))
        screens.append(s)
        i += 1
    return {"screens": screens}


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def count(statuses, lock, key):
    with lock:
        statuses[key] = statuses.get(key, 0) + 1


def saves_load(gw, body, parallel, seconds):
    stop = threading.Event()
    statuses = {}
    lock = threading.Lock()

    waits = {}

    def saver():
        while not stop.is_set():
            t0 = time.monotonic()
            try:
                st, _ = gw.request("POST", "/api/projects/Big", body, gw.auth())
            except OSError as e:
                st = type(e).__name__
            count(statuses, lock, st)
            with lock:
                waits.setdefault(st, []).append(time.monotonic() - t0)

    threads = [threading.Thread(target=saver) for _ in range(parallel)]
    for t in threads:
        t.start()
    time.sleep(1.0)  # let the saves pile up
    health, lists, groups = [], [], []
    end = time.monotonic() + seconds

    def sample(into, path, headers):
        while time.monotonic() < end:
            t0 = time.monotonic()
            try:
                st, _ = gw.request("GET", path, headers=headers)
            except OSError:
                st = 0
            into.append((time.monotonic() - t0) if st == 200 else float("inf"))

    samplers = [threading.Thread(target=sample, args=(health, "/health", None)),
                threading.Thread(target=sample, args=(lists, "/api/projects", gw.auth(gw.other))),
                threading.Thread(target=sample, args=(groups, "/api/config/tag-groups", gw.auth(gw.other)))]
    for t in samplers:
        t.start()
    for t in samplers:
        t.join()
    stop.set()
    for t in threads:
        t.join()
    return health, lists, groups, statuses, waits


def readers_load(gw, body, readers, rounds):
    stop = threading.Event()
    reads = {}
    lock = threading.Lock()

    def reader():
        while not stop.is_set():
            try:
                gw.request("GET", "/api/projects", headers=gw.auth())
                st, _ = gw.request("GET", "/api/projects/Big", headers=gw.auth())
            except OSError as e:
                st = type(e).__name__
            count(reads, lock, st)

    threads = [threading.Thread(target=reader) for _ in range(readers)]
    for t in threads:
        t.start()
    time.sleep(1.0)
    saves, statuses = [], {}
    for _ in range(rounds):
        t0 = time.monotonic()
        try:
            st, _ = gw.request("POST", "/api/projects/Big", body, gw.auth())
        except OSError as e:
            st = type(e).__name__
        saves.append(time.monotonic() - t0)
        count(statuses, lock, st)
    stop.set()
    for t in threads:
        t.join()
    return saves, statuses, reads


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestor", action="append", required=True)
    ap.add_argument("--mb", type=float, default=8)
    ap.add_argument("--parallel", type=int, default=48)
    ap.add_argument("--readers", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--phase", choices=["saves", "readers", "both"], default="both")
    a = ap.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    body = json.dumps(big_project(int(a.mb * 1024 * 1024)))
    print(f"project body {len(body) / 1048576:.1f} MiB; load avg {os.getloadavg()}")
    for binary in a.kestor:
        gw = Gateway(binary)
        try:
            t0 = time.monotonic()
            st, _ = gw.request("POST", "/api/projects/Big", body, gw.auth())
            assert st == 200, st
            print(f"{binary}: quiet save {time.monotonic() - t0:.2f} s")
            if a.phase != "readers":
                health, lists, groups, statuses, waits = saves_load(gw, body, a.parallel, a.seconds)
                print(f"  {a.parallel} parallel saves: /health p50 {pct(health, 50) * 1000:.0f} ms "
                      f"p99 {pct(health, 99) * 1000:.0f} ms max {max(health) * 1000:.0f} ms (n={len(health)}); "
                      f"other user's list p50 {pct(lists, 50) * 1000:.0f} ms p99 {pct(lists, 99) * 1000:.0f} ms; "
                      f"tag groups p50 {pct(groups, 50) * 1000:.0f} ms p99 {pct(groups, 99) * 1000:.0f} ms "
                      f"(n={len(groups)}); save answers {statuses}")
                # How long a save waited for its answer, by answer: a 503 after the lane's bound
                # should come at the bound, not when a worker gets to it.
                for st, w in sorted(waits.items(), key=lambda kv: str(kv[0])):
                    print(f"    save answered {st}: p50 {pct(w, 50):.2f} s max {max(w):.2f} s (n={len(w)})")
            if a.phase != "saves":
                saves, statuses, reads = readers_load(gw, body, a.readers, a.rounds)
                print(f"  {a.readers} reading clients: save p50 {statistics.median(saves):.2f} s "
                      f"max {max(saves):.2f} s (n={len(saves)}, answers {statuses}); reads {reads}")
        finally:
            gw.stop()
    print(f"load avg after {os.getloadavg()}")


if __name__ == "__main__":
    main()
