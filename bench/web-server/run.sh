#!/usr/bin/env bash
# Requests per second of the gateway's GET /health/ready and GET /api/status
# (with a bearer token) against a bare drogon handler, with wrk on loopback.
# Target: the gateway reaches at least half the bare handler's rate.
#   ./dev.sh build && ./dev.sh shell bench/web-server/run.sh
# Output: build/bench/web-server.txt
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD/bench/web-server.txt"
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
printf '{"kestor": {"bindAddress": "127.0.0.1", "port": %s, "tlsDisable": true}}\n' "$GW_PORT" >"$DATA/ostrel_project.json"
mkdir -p "$DATA/dist" && echo '<!doctype html>' >"$DATA/dist/index.html"

OSTREL_LOG_PATH= "$BUILD/kestor/ostrel-kestor" --data-dir "$DATA" --web-dist "$DATA/dist" --log-level warn >"$DATA/gw.log" 2>&1 &
PIDS+=($!)
"$BUILD/bench/bare_drogon_server" "$BARE_PORT" >/dev/null 2>&1 &
PIDS+=($!)

for url in "http://127.0.0.1:$GW_PORT/health/ready" "http://127.0.0.1:$BARE_PORT/health/ready"; do
    for _ in $(seq 100); do curl -s -o /dev/null "$url" && break; sleep 0.1; done
done
for _ in $(seq 100); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$GW_PORT/api/status")" = 200 ] && break
    sleep 0.1
done

rps() {  # url [header]
    local args=(-t2 -c32 -d"$DURATION" --latency)
    [ -n "${2:-}" ] && args+=(-H "$2")
    wrk "${args[@]}" "$1" | awk '/Requests\/sec/ {print $2}'
}

TOKEN_HEADER="Authorization: Bearer ${BENCH_TOKEN:-bench}"
{
    echo "wrk -t2 -c32 -d$DURATION on loopback, $(date -u +%FT%TZ)"
    for path in /health/ready /api/status; do
        header=""
        [ "$path" = /api/status ] && header="$TOKEN_HEADER"
        bare=$(rps "http://127.0.0.1:$BARE_PORT$path")
        gw=$(rps "http://127.0.0.1:$GW_PORT$path" "$header")
        ratio=$(awk -v a="$gw" -v b="$bare" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.5 ? "meets" : "BELOW") }')
        printf '%-15s gateway %10s req/s   bare %10s req/s   ratio %s (%s the 0.5 target)\n' \
            "$path" "$gw" "$bare" "$ratio" "$verdict"
    done
} | tee "$OUT"
