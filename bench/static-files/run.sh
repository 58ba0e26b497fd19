#!/usr/bin/env bash
# Requests per second of a static file (a 200 KiB script and a 2 KiB page) from
# two gateways running at once, wrk on loopback taking turns between them:
# BASELINE (an earlier ostrel-kestor) and this build's. Used to weigh serving
# every file reply fresh from disk against the web framework's file cache.
#   BASELINE=/path/to/old/ostrel-kestor ./dev.sh shell bench/static-files/run.sh
# Output: build/bench/static-files.txt
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD/bench/static-files.txt"
SLICE="${BENCH_SLICE:-3s}"
ROUNDS="${BENCH_ROUNDS:-4}"
BASELINE="${BASELINE:?set BASELINE to the ostrel-kestor to compare with}"
mkdir -p "$BUILD/bench"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

DATA="$(mktemp -d)"
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$DATA"
}
trap cleanup EXIT

start() {  # name binary -> port
    local dir="$DATA/$1" port
    port=$(free_port)
    mkdir -p "$dir/dist/assets"
    head -c 1536 /dev/zero | tr '\0' 'x' | sed 's/^/<!doctype html><title>HMI<\/title>/' >"$dir/dist/index.html"
    head -c 204800 /dev/zero | tr '\0' ';' >"$dir/dist/assets/app.js"
    echo "{\"kestor\": {\"bindAddress\": \"127.0.0.1\", \"port\": $port, \"tlsDisable\": true}}" >"$dir/ostrel_project.json"
    OSTREL_LOG_PATH= OSTREL_PROJECT= OSTREL_WEB_DIST= "$2" --data-dir "$dir" --web-dist "$dir/dist" --log-level warn \
        >"$dir/gw.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 300); do
        [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/health/ready")" = 200 ] && break
        sleep 0.1
    done
    echo "$port"
}
OLD_PORT=$(start baseline "$BASELINE")
NEW_PORT=$(start build "$BUILD/kestor/ostrel-kestor")

rate() { wrk -t2 -c32 -d"$SLICE" "http://127.0.0.1:$1$2" | awk '/Requests\/sec/ {printf "%d", $2}'; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2))}'; }

{
    echo "static files, wrk -t2 -c32, $ROUNDS rounds of $SLICE per side, taking turns; load $(cut -d' ' -f1-3 /proc/loadavg)"
    for path in /index.html /assets/app.js; do
        old="" new=""
        for round in $(seq "$ROUNDS"); do
            if [ $((round % 2)) = 1 ]; then old+=" $(rate "$OLD_PORT" "$path")"; new+=" $(rate "$NEW_PORT" "$path")"
            else new+=" $(rate "$NEW_PORT" "$path")"; old+=" $(rate "$OLD_PORT" "$path")"; fi
        done
        echo "$path baseline:$old (median $(echo "$old" | median)) build:$new (median $(echo "$new" | median))"
    done
} | tee "$OUT"
