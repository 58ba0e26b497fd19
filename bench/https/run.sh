#!/usr/bin/env bash
# HTTPS of the gateway's own TLS front end against Debian's nginx as a TLS
# proxy in front of the same gateway's plain port, with wrk on loopback, both
# in one run: the keep-alive request rate and the new-connection (handshake)
# rate (every request on a new connection). nginx gets as many workers as the
# front end has event-loop threads (its accepting thread does no TLS). Target: the gateway reaches at least nginx's rate in
# both, also with builds running on the other cores.
# Each side gets BENCH_DURATION in all, in BENCH_SLICES slices that take turns
# (gateway, nginx, nginx, gateway, ...), so a change of the host's load during
# the run falls on both sides alike. BENCH_SLICES=1 is the earlier method: one
# run of the whole duration for each side, one after the other. CPU per request
# is the gateway's process against nginx's workers and the gateway behind them.
#   ./dev.sh build --target ostrel-kestor && ./dev.sh shell bench/https/run.sh
# `./dev.sh shell env OSTREL_TLS_RELAY_THREADS=0 bench/https/run.sh` runs the front end on the web
# server's IO loops instead of its own threads (bench/https/interleaved.sh runs both at once).
# Output: build/bench/https.txt
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/common.sh"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD/bench/https.txt"
DURATION="${BENCH_DURATION:-10s}"
SLICES="${BENCH_SLICES:-5}"
CONNECTIONS="${BENCH_CONNECTIONS:-32}"
WRK_THREADS="${BENCH_WRK_THREADS:-2}"
PATH_UNDER_TEST="${BENCH_PATH:-/health/ready}"
mkdir -p "$BUILD/bench"

# The front end's pool: the host's cores, at least 2 and at most 4.
WORKERS=$(nproc)
[ "$WORKERS" -lt 2 ] && WORKERS=2
[ "$WORKERS" -gt 4 ] && WORKERS=4

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

DATA="$(mktemp -d)"
chmod 755 "$DATA"
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$DATA"
}
trap cleanup EXIT

PLAIN_PORT=$(free_port)
TLS_PORT=$(free_port)
NGINX_PORT=$(free_port)
printf '{"kestor": {"bindAddress": "127.0.0.1", "port": %s, "httpsPort": %s}}\n' "$PLAIN_PORT" "$TLS_PORT" \
    >"$DATA/ostrel_project.json"
mkdir -p "$DATA/dist" && echo '<!doctype html>' >"$DATA/dist/index.html"

OSTREL_LOG_PATH= "$BUILD/kestor/ostrel-kestor" --data-dir "$DATA" --web-dist "$DATA/dist" --log-level warn \
    >"$DATA/gw.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 150); do
    curl -s -o /dev/null "http://127.0.0.1:$PLAIN_PORT$PATH_UNDER_TEST" && break
    sleep 0.1
done

nginx_proxy_conf "$DATA/nginx" $WORKERS "$NGINX_PORT" "$PLAIN_PORT" "$DATA/certs/kestor.crt" "$DATA/certs/kestor.key"
nginx -p "$DATA/nginx" -c "$DATA/nginx/nginx.conf" &
PIDS+=($!)

for url in "https://127.0.0.1:$TLS_PORT$PATH_UNDER_TEST" "https://127.0.0.1:$NGINX_PORT$PATH_UNDER_TEST"; do
    ok=""
    for _ in $(seq 100); do
        [ "$(curl -sk -o /dev/null -w '%{http_code}' "$url")" = 200 ] && ok=1 && break
        sleep 0.1
    done
    [ -n "$ok" ] || { echo "no answer from $url" >&2; cat "$DATA/gw.log" "$DATA/nginx/error.log" >&2 || true; exit 1; }
done

# wrk takes whole seconds.
SECONDS_IN_ALL=${DURATION%s}
SLICE=$((SECONDS_IN_ALL / SLICES))
[ "$SLICE" -lt 1 ] && SLICE=1
NGINX_WORKERS=$(pgrep -P "${PIDS[1]}" | tr '\n' ' ')

# Totals per side over its slices.
declare -A REQ SEC TICKS

# One slice of wrk on the url for a side; the CPU of the given processes counts for it.
slice() {  # side url header pids...
    local side=$1 url=$2 header=$3
    shift 3
    local args=(-t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SLICE}s") before out n secs
    [ -n "$header" ] && args+=(-H "$header")
    before=$(ticks "$@")
    out=$(wrk "${args[@]}" "$url")
    TICKS[$side]=$((TICKS[$side] + $(ticks "$@") - before))
    read -r n secs < <(echo "$out" | awk '/requests in/ { sub(/s,$/, "", $4); print $1, $4 }')
    REQ[$side]=$((REQ[$side] + ${n:-0}))
    SEC[$side]=$(awk -v a="${SEC[$side]}" -v b="${secs:-0}" 'BEGIN { print a + b }')
}

{
    echo "wrk -t$WRK_THREADS -c$CONNECTIONS GET $PATH_UNDER_TEST on loopback, $DURATION for each side in slices of ${SLICE}s taking turns, front end and nginx with $WORKERS threads/workers, $(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg)"
    hz=$(getconf CLK_TCK)
    for mode in keep-alive new-connection; do
        header=""
        [ "$mode" = new-connection ] && header="Connection: close"
        REQ=([gw]=0 [ngx]=0) SEC=([gw]=0 [ngx]=0) TICKS=([gw]=0 [ngx]=0)
        for i in $(seq "$SLICES"); do
            # shellcheck disable=SC2086 # one argument per worker
            if [ $((i % 2)) = 1 ]; then
                slice gw "https://127.0.0.1:$TLS_PORT$PATH_UNDER_TEST" "$header" "${PIDS[0]}"
                slice ngx "https://127.0.0.1:$NGINX_PORT$PATH_UNDER_TEST" "$header" ${NGINX_WORKERS} "${PIDS[0]}"
            else
                slice ngx "https://127.0.0.1:$NGINX_PORT$PATH_UNDER_TEST" "$header" ${NGINX_WORKERS} "${PIDS[0]}"
                slice gw "https://127.0.0.1:$TLS_PORT$PATH_UNDER_TEST" "$header" "${PIDS[0]}"
            fi
        done
        gw=$(awk -v n="${REQ[gw]}" -v s="${SEC[gw]}" 'BEGIN { printf "%.2f", (s > 0 ? n / s : 0) }')
        ngx=$(awk -v n="${REQ[ngx]}" -v s="${SEC[ngx]}" 'BEGIN { printf "%.2f", (s > 0 ? n / s : 0) }')
        ratio=$(awk -v a="$gw" -v b="$ngx" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 1.0 ? "meets" : "BELOW") }')
        cpu=$(awk -v a="${TICKS[gw]}" -v n="${REQ[gw]}" -v b="${TICKS[ngx]}" -v m="${REQ[ngx]}" -v hz="$hz" \
            'BEGIN { printf "CPU per request %.3f / %.3f ms", (n > 0 ? a * 1000 / hz / n : 0), (m > 0 ? b * 1000 / hz / m : 0) }')
        printf '%-15s gateway %10s req/s   nginx %10s req/s   ratio %s (%s the 1.0 target)   %s\n' \
            "$mode" "$gw" "$ngx" "$ratio" "$verdict" "$cpu"
    done
} | tee "$OUT"
