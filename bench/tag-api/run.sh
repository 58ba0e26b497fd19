#!/usr/bin/env bash
# Requests per second of the gateway's GET and POST /api/tags/[DEFAULT]x (signed
# in; the write is audited) against a bare drogon handler answering the same JSON
# from a map, with wrk on loopback in one run; then one connection's writes, with
# their latency (a write waits for its audit row's commit).
# Targets: reads and writes at least 0.8x the bare handler's rate, also with builds
# running on the other cores; one connection's write at p50 within 2x the bare
# handler's plus one commit (a 4 KiB O_DSYNC write on the data disk at p50, timed
# just before and after the one-connection writes).
#   ./dev.sh build && ./dev.sh shell bench/tag-api/run.sh
# Output: build/bench/tag-api.txt
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD/bench/tag-api.txt"
DURATION="${BENCH_DURATION:-10s}"
mkdir -p "$BUILD/bench"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

DATA="$(mktemp -d)"
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$DATA"
}
trap cleanup EXIT

GW_PORT=$(free_port)
BARE_PORT=$(free_port)
cat >"$DATA/ostrel_project.json" <<JSON
{"kestor": {"bindAddress": "127.0.0.1", "port": $GW_PORT, "tlsDisable": true, "maxTagWritesPerSec": 0},
 "providers": [{"name": "DEFAULT", "tags": [{"path": "x", "dataType": "double", "initialValue": 1.0}]}]}
JSON
mkdir -p "$DATA/dist" && echo '<!doctype html>' >"$DATA/dist/index.html"

OSTREL_LOG_PATH= OSTREL_PROJECT= "$BUILD/kestor/ostrel-kestor" --data-dir "$DATA" --web-dist "$DATA/dist" \
    --log-level warn >"$DATA/gw.log" 2>&1 &
PIDS+=($!)
"$BUILD/bench/bare_tag_server" "$BARE_PORT" >/dev/null 2>&1 &
PIDS+=($!)

for _ in $(seq 200); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$GW_PORT/health/ready")" = 200 ] && break
    sleep 0.1
done
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$BARE_PORT/api/tags/%5BDEFAULT%5Dx" && break; sleep 0.1; done

FIRST_BOOT=$(awk 'length($0) == 68 && /^    / {print substr($0, 5)}' "$DATA/ostrel_first_boot.txt" | tail -n1)
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -H "X-Ostrel-Commissioning-Token: $FIRST_BOOT" \
    -d '{"username": "bench", "password": "correct horse"}' "http://127.0.0.1:$GW_PORT/api/commissioning/admin"
TOKEN=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"username": "bench", "password": "correct horse"}' \
    "http://127.0.0.1:$GW_PORT/api/auth/login" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')

cat >"$DATA/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"value": 5.5}'
wrk.headers["Content-Type"] = "application/json"
LUA

rps() {  # url script-or-empty
    local args=(-t2 -c32 -d"$DURATION" --latency -H "Authorization: Bearer $TOKEN")
    [ -n "${2:-}" ] && args+=(-s "$2")
    wrk "${args[@]}" "$1" | awk '/Requests\/sec/ {print $2} /Non-2xx/ {print "non-2xx:" $4 > "/dev/stderr"}'
}

single() {  # url [script]: "<req/s> <p50> <p99>" of one connection
    local args=(-t1 -c1 -d"$DURATION" --latency -H "Authorization: Bearer $TOKEN")
    [ -n "${2:-}" ] && args+=(-s "$2")
    wrk "${args[@]}" "$1" |
        awk '/Requests\/sec/ {r=$2} $1=="50%" {p50=$2} $1=="99%" {p99=$2} /Non-2xx/ {print "non-2xx:" $4 > "/dev/stderr"}
             END {print r, p50, p99}'
}

micros() {  # a wrk latency ("516.00us", "1.62ms", "2.00s") in microseconds
    awk -v t="$1" 'BEGIN { n = t + 0; if (t ~ /ms$/) n *= 1000; else if (t ~ /[0-9]s$/) n *= 1000000; printf "%.0f", n }'
}

sync_p50() {  # p50 in microseconds of 400 4 KiB writes with O_DSYNC in the gateway's data folder
    python3 - "$DATA" <<'PY'
import os, sys, time
p = os.path.join(sys.argv[1], "sync-probe")
fd = os.open(p, os.O_WRONLY | os.O_CREAT | os.O_DSYNC, 0o600)
page = b"\0" * 4096
os.pwrite(fd, page, 0)
t = []
for _ in range(400):
    a = time.perf_counter_ns()
    os.pwrite(fd, page, 0)
    t.append(time.perf_counter_ns() - a)
os.close(fd)
os.unlink(p)
t.sort()
print("%.0f" % (t[len(t) // 2] / 1000))
PY
}

PATH_X="/api/tags/%5BDEFAULT%5Dx"
{
    echo "wrk -t2 -c32 -d$DURATION on loopback, $(date -u +%FT%TZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for kind in read write; do
        script=""
        target=0.8
        if [ "$kind" = write ]; then script="$DATA/post.lua"; fi
        bare=$(rps "http://127.0.0.1:$BARE_PORT$PATH_X" "$script")
        gw=$(rps "http://127.0.0.1:$GW_PORT$PATH_X" "$script")
        ratio=$(awk -v a="$gw" -v b="$bare" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        verdict=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r >= t ? "meets" : "BELOW") }')
        printf '%-6s gateway %10s req/s   bare %10s req/s   ratio %s (%s the %s target)\n' \
            "$kind" "$gw" "$bare" "$ratio" "$verdict" "$target"
    done
    # One connection's reads: the request path's own latency, without the audit commit.
    read -r bareg1 baregp50 baregp99 <<<"$(single "http://127.0.0.1:$BARE_PORT$PATH_X")"
    read -r gwg1 gwgp50 gwgp99 <<<"$(single "http://127.0.0.1:$GW_PORT$PATH_X")"
    printf 'read -c1   gateway %10s req/s (p50 %s, p99 %s)   bare %10s req/s (p50 %s, p99 %s)\n' \
        "$gwg1" "$gwgp50" "$gwgp99" "$bareg1" "$baregp50" "$baregp99"
    sync_before=$(sync_p50)
    read -r bare1 barep50 barep99 <<<"$(single "http://127.0.0.1:$BARE_PORT$PATH_X" "$DATA/post.lua")"
    read -r gw1 gwp50 gwp99 <<<"$(single "http://127.0.0.1:$GW_PORT$PATH_X" "$DATA/post.lua")"
    sync_after=$(sync_p50)
    printf 'write -c1  gateway %10s req/s (p50 %s, p99 %s)   bare %10s req/s (p50 %s, p99 %s)\n' \
        "$gw1" "$gwp50" "$gwp99" "$bare1" "$barep50" "$barep99"
    # One commit: a 4 KiB write with O_DSYNC on the gateway's data disk, at p50, just before and after.
    awk -v gw="$(micros "$gwp50")" -v bare="$(micros "$barep50")" -v s1="$sync_before" -v s2="$sync_after" 'BEGIN {
        allowed = 2 * bare + (s1 + s2) / 2
        printf "commit (4 KiB O_DSYNC p50) %.0f us before, %.0f us after; write -c1 p50 %.0f us against 2 x %.0f + %.0f = %.0f us (%s)\n",
            s1, s2, gw, bare, (s1 + s2) / 2, allowed, (gw <= allowed ? "meets" : "BELOW")
    }'
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$OUT"
