#!/usr/bin/env python3
"""Hostile report renders against two gateway binaries side by side, in one run.

    bench/reports/report_limits.py BASELINE_BINARY CURRENT_BINARY [WORK_DIR]

For each binary, on a fresh data directory:
  endless   an endless recursive query rendered by a Viewer: time to the answer (or
            "none" after 45 s) and the CPU the gateway spent meanwhile; then SIGTERM
            during a second such render: time until the gateway exits (or "none" after 20 s).
  square    a table of all rows in every band repeated over 20,000 rows, as HTML:
            status, answer bytes, peak resident memory of the gateway, run files' bytes.
  history   a tagHistory source over 2,000,000 one-second samples (1 h buckets, CSV):
            status, time, and the gateway's peak resident memory before and after.
"""
import json, os, shutil, signal, socket, subprocess, sys, threading, time, urllib.error, urllib.request

ENDLESS = ("SELECT count(*) AS n FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
           "SELECT x FROM c)")
ROWS = ("SELECT x, 'row ' || x AS label FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
        "WHERE x < 20000) SELECT x FROM c)")


def project(port, db):
    label = [{"type": "label", "properties": {"text": "row"}}]
    table = [{"id": "t", "type": "table", "x": 0, "y": 0, "width": 500, "height": 180,
              "properties": {"dataSource": "q"}}]

    def repeated(name, sql, shapes, height):
        return {"name": name, "dataSources": [{"name": "q", "type": "query", "definition": sql}],
                "layout": {"bands": [{"type": "detail", "height": height, "repeatDataSource": "q", "shapes": shapes}]}}

    history = {"name": "History", "format": "csv",
               "parameters": [{"name": "from", "type": "string"}, {"name": "to", "type": "string"}],
               "dataSources": [{"name": "speed", "type": "tagHistory",
                                "definition": json.dumps({"tags": ["[default]Line/Speed"], "startParam": "from",
                                                          "endParam": "to", "interval": "1h"})},
                               {"name": "q", "type": "query", "definition": "SELECT 1 AS one"}]}
    return {"kestor": {"bindAddress": "127.0.0.1", "port": port, "tlsDisable": True},
            "historian": {"connections": [{"name": "default", "backend": "sqlite", "dbPath": db}]},
            "projects": [{"name": "Plant", "reporting": {"reports": [
                repeated("Endless", ENDLESS, label, 20), repeated("Square", ROWS, table, 200), history]}}]}


def seed(db):
    subprocess.run(["sqlite3", db,
                    "CREATE TABLE tag_history (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_path TEXT NOT NULL, "
                    "timestamp INTEGER NOT NULL, value TEXT NOT NULL, quality INTEGER NOT NULL, connection_name TEXT "
                    "NOT NULL DEFAULT ''); WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < "
                    "1999999) INSERT INTO tag_history (tag_path, timestamp, value, quality) SELECT "
                    "'[default]Line/Speed', 1704067200 + x, 'd:' || (x % 100), 0 FROM c; CREATE INDEX "
                    "idx_tag_history_path_time ON tag_history (tag_path, timestamp);"], check=True)


class Gateway:
    def __init__(self, binary, work, db):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        self.work = work
        with open(os.path.join(work, "ostrel_project.json"), "w") as f:
            json.dump(project(self.port, db), f)
        env = dict(os.environ, OSTREL_LOG_PATH="", OSTREL_PROJECT="", OSTREL_WEB_DIST="", OSTREL_ESIGNATURE_HMAC_KEY="")
        self.log = open(os.path.join(work, "out.log"), "w")
        self.proc = subprocess.Popen([binary, "--data-dir", work], stdout=self.log, stderr=subprocess.STDOUT, env=env)
        for _ in range(600):
            if "gate OPEN" in open(os.path.join(work, "out.log")).read():
                break
            time.sleep(0.1)
        token = [l[4:].strip() for l in open(os.path.join(work, "ostrel_first_boot.txt"))
                 if len(l.rstrip("\n")) == 68 and l.startswith("    ")][0]
        self.call("POST", "/api/commissioning/admin", {"username": "admin", "password": "correct horse"},
                  headers={"X-Ostrel-Commissioning-Token": token})
        admin = json.loads(self.call("POST", "/api/auth/login", {"username": "admin", "password": "correct horse"})[1])
        self.call("POST", "/api/config/users", {"username": "view", "password": "correct horse battery",
                                                "role": "Viewer"}, token=admin["token"])
        self.admin = admin["token"]
        self.viewer = json.loads(self.call("POST", "/api/auth/login", {"username": "view",
                                                                       "password": "correct horse battery"})[1])["token"]

    def call(self, method, path, body=None, token=None, headers=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        r = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method)
        if data is not None:
            r.add_header("Content-Type", "application/json")
        if token:
            r.add_header("Authorization", "Bearer " + token)
        for k, v in (headers or {}).items():
            r.add_header(k, v)
        try:
            with urllib.request.urlopen(r, timeout=timeout) as resp:
                return resp.status, resp.read(), dict(resp.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read(), dict(e.headers)
        except Exception as e:
            return None, str(e).encode(), {}

    def render(self, report, body, timeout=120):
        return self.call("POST", "/api/reports/Plant/%s/render" % report, body, token=self.viewer, timeout=timeout)

    def status(self, key):
        for line in open("/proc/%d/status" % self.proc.pid):
            if line.startswith(key + ":"):
                return int(line.split()[1]) // 1024
        return 0

    def cpu(self):
        fields = open("/proc/%d/stat" % self.proc.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def runs_bytes(self):
        total = 0
        for root, _, files in os.walk(os.path.join(self.work, "runs")):
            total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
        return total

    def stop(self, wait=20):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(wait)
            return True
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return False


def endless(binary, work, db):
    gw = Gateway(binary, work, db)
    cpu0, t0 = gw.cpu(), time.monotonic()
    status, body, _ = gw.render("Endless", {}, timeout=45)
    took = time.monotonic() - t0
    spent = gw.cpu() - cpu0
    answer = "%s in %.1f s" % (status, took) if status else "none after %.0f s" % took
    threading.Thread(target=gw.render, args=("Endless", {}, 60), daemon=True).start()
    time.sleep(2)
    t1 = time.monotonic()
    exited = gw.stop(20)
    exit_text = "%.1f s (exit %s)" % (time.monotonic() - t1, gw.proc.returncode) if exited else "none after 20 s"
    print("  endless  answer %s, CPU %.1f s; SIGTERM during a render: exited %s" % (answer, spent, exit_text))


def square(binary, work, db):
    gw = Gateway(binary, work, db)
    before = gw.status("VmHWM")
    t0 = time.monotonic()
    status, body, _ = gw.render("Square", {"format": "html"}, timeout=600)
    took = time.monotonic() - t0
    print("  square   status %s in %.1f s, answer %d bytes, peak RSS %d -> %d MiB, run files %d bytes" %
          (status, took, len(body), before, gw.status("VmHWM"), gw.runs_bytes()))
    gw.stop()


def history(binary, work, db):
    gw = Gateway(binary, work, db)
    before = gw.status("VmHWM")
    t0 = time.monotonic()
    status, body, headers = gw.render("History", {"parameters": {"from": "2024-01-01T00:00:00Z",
                                                                 "to": "2024-01-25T00:00:00Z"}}, timeout=600)
    took = time.monotonic() - t0
    print("  history  status %s in %.1f s, peak RSS %d -> %d MiB%s" %
          (status, took, before, gw.status("VmHWM"),
           ", notice: " + headers["X-Report-Notice"] if "X-Report-Notice" in headers else ""))
    gw.stop()


def main():
    baseline, current = sys.argv[1], sys.argv[2]
    work = sys.argv[3] if len(sys.argv) > 3 else "/tmp/report-limits"
    os.makedirs(work, exist_ok=True)
    db = os.path.join(work, "history.db")
    if not os.path.exists(db):
        seed(db)
    for name, binary in (("baseline", baseline), ("current", current)):
        print(name, binary)
        for case in (endless, square, history):
            case(binary, os.path.join(work, name + "-" + case.__name__), db)


if __name__ == "__main__":
    main()
