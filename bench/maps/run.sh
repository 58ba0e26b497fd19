#!/usr/bin/env bash
# Requests per second of GET /api/maps/tiles over 10,000 tile URLs, with wrk
# on loopback in one run: the gateway's offline MBTiles source (one kept
# read-only connection per pack), the gateway's selfHosted source with every tile
# already in its cache, and a bare drogon handler serving the same pack from
# one open SQLite connection.
# Targets: cached at least 0.5x the bare handler; the offline ratio is reported.
#   ./dev.sh build && ./dev.sh shell bench/maps/run.sh
# Output: build/bench/maps.txt
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD/bench/maps.txt"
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

# 10,000 tiles at zoom 7 (columns and rows 0-99), each a small PNG.
mkdir -p "$DATA/maps"
sqlite3 "$DATA/maps/bench.mbtiles" <<'SQL'
CREATE TABLE metadata (name TEXT, value TEXT);
INSERT INTO metadata VALUES ('format', 'png'), ('minzoom', '7'), ('maxzoom', '7');
CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99)
INSERT INTO tiles SELECT 7, a.i, b.i, X'89504E470D0A1A0A' || randomblob(400) FROM n a, n b;
CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);
SQL

GW_PORT=$(free_port)
BARE_PORT=$(free_port)
cat >"$DATA/ostrel_project.json" <<JSON
{"kestor": {"bindAddress": "127.0.0.1", "port": $GW_PORT, "tlsDisable": true}}
JSON
OSTREL_LOG_PATH= OSTREL_PROJECT= "$BUILD/kestor/ostrel-kestor" --data-dir "$DATA" --log-level warn >"$DATA/gw.log" 2>&1 &
PIDS+=($!)
"$BUILD/bench/bare_tile_server" "$BARE_PORT" "$DATA/maps/bench.mbtiles" >/dev/null 2>&1 &
PIDS+=($!)
TILE_LOG="$DATA/tiles.log"
python3 "$ROOT/kestor/tests/maps/tile_server.py" --log "$TILE_LOG" >"$DATA/tile-server.out" 2>&1 &
PIDS+=($!)

for _ in $(seq 200); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$GW_PORT/health/ready")" = 200 ] && break
    sleep 0.1
done
for _ in $(seq 100); do grep -q listening "$DATA/tile-server.out" && break; sleep 0.1; done
TILE_PORT=$(awk '/listening/ {print $2}' "$DATA/tile-server.out")

FIRST_BOOT=$(awk 'length($0) == 68 && /^    / {print substr($0, 5)}' "$DATA/ostrel_first_boot.txt" | tail -n1)
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -H "X-Ostrel-Commissioning-Token: $FIRST_BOOT" \
    -d '{"username": "bench", "password": "correct horse"}' "http://127.0.0.1:$GW_PORT/api/commissioning/admin"
TOKEN=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"username": "bench", "password": "correct horse"}' \
    "http://127.0.0.1:$GW_PORT/api/auth/login" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
settings() {
    curl -s -o /dev/null -X PUT -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d "$1" \
        "http://127.0.0.1:$GW_PORT/api/config/maps"
}

cat >"$DATA/tiles.lua" <<'LUA'
local i = 0
request = function()
    i = i + 1
    local n = i % 10000
    return wrk.format("GET", string.format("/api/maps/tiles/7/%d/%d.png", n % 100, math.floor(n / 100)))
end
LUA

rps() {
    wrk -t2 -c32 -d"$DURATION" -s "$DATA/tiles.lua" -H "Authorization: Bearer $TOKEN" "$1" |
        awk '/Requests\/sec/ {print $2} /Non-2xx/ {print "non-2xx: " $NF > "/dev/stderr"}'
}

bare=$(rps "http://127.0.0.1:$BARE_PORT")
settings '{"source": "offline", "offlinePack": "bench.mbtiles", "minZoom": 0, "maxZoom": 19}'
offline=$(rps "http://127.0.0.1:$GW_PORT")
settings "{\"source\": \"selfHosted\", \"urlTemplate\": \"http://127.0.0.1:$TILE_PORT/png/{z}/{x}/{y}.png\"}"
# Every tile once through the proxy, so the measured run is served from the cache.
for x in $(seq 0 99); do
    for y in $(seq 0 99); do
        echo "url = \"http://127.0.0.1:$GW_PORT/api/maps/tiles/7/$x/$y.png\""
        echo 'output = "/dev/null"'
    done
done >"$DATA/warm.curl"
curl -s -H "Authorization: Bearer $TOKEN" --parallel --parallel-max 16 -K "$DATA/warm.curl"
cached=$(rps "http://127.0.0.1:$GW_PORT")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
{
    echo "wrk -t2 -c32 -d$DURATION on loopback over 10,000 tile URLs, $(date -u +%FT%TZ)"
    printf 'bare handler   %10s req/s\n' "$bare"
    printf 'offline pack   %10s req/s   ratio %s (reported)\n' "$offline" "$(ratio "$offline" "$bare")"
    r=$(ratio "$cached" "$bare")
    printf 'cached proxy   %10s req/s   ratio %s (%s the 0.5 target)\n' "$cached" "$r" \
        "$(awk -v r="$r" 'BEGIN { print (r >= 0.5 ? "meets" : "BELOW") }')"
} | tee "$OUT"
