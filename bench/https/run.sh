#!/usr/bin/env bash
# HTTPS of the gateway's own TLS front end against Debian's nginx as a TLS
# proxy in front of the same gateway's plain port, with wrk on loopback, both
# in one run: the keep-alive request rate and the new-connection (handshake)
# rate (every request on a new connection). nginx gets as many workers as the
# front end has event-loop threads (its accepting thread does no TLS). Target: the gateway reaches at least nginx's rate in
# both, also with builds running on the other cores.
#   ./dev.sh build --target ostrel-kestor && ./dev.sh shell bench/https/run.sh
# Output: build/bench/https.txt
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD/bench/https.txt"
DURATION="${BENCH_DURATION:-10s}"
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

mkdir -p "$DATA/nginx"
cat >"$DATA/nginx/nginx.conf" <<CONF
worker_processes $WORKERS;
daemon off;
pid $DATA/nginx/nginx.pid;
error_log $DATA/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $DATA/nginx/body;
    proxy_temp_path $DATA/nginx/proxy;
    fastcgi_temp_path $DATA/nginx/fastcgi;
    uwsgi_temp_path $DATA/nginx/uwsgi;
    scgi_temp_path $DATA/nginx/scgi;
    keepalive_requests 1000000;
    upstream gateway {
        server 127.0.0.1:$PLAIN_PORT;
        keepalive 64;
    }
    server {
        listen 127.0.0.1:$NGINX_PORT ssl;
        ssl_certificate $DATA/certs/kestor.crt;
        ssl_certificate_key $DATA/certs/kestor.key;
        ssl_session_cache shared:SSL:10m;
        location / {
            proxy_pass http://gateway;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host \$host;
        }
    }
}
CONF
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

rps() {  # url [header]
    local args=(-t"$WRK_THREADS" -c"$CONNECTIONS" -d"$DURATION")
    [ -n "${2:-}" ] && args+=(-H "$2")
    wrk "${args[@]}" "$1" | awk '/Requests\/sec/ {print $2}'
}

{
    echo "wrk -t$WRK_THREADS -c$CONNECTIONS -d$DURATION GET $PATH_UNDER_TEST on loopback, front end and nginx with $WORKERS threads/workers, $(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg)"
    for mode in keep-alive new-connection; do
        header=""
        [ "$mode" = new-connection ] && header="Connection: close"
        gw=$(rps "https://127.0.0.1:$TLS_PORT$PATH_UNDER_TEST" "$header")
        ngx=$(rps "https://127.0.0.1:$NGINX_PORT$PATH_UNDER_TEST" "$header")
        ratio=$(awk -v a="$gw" -v b="$ngx" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 1.0 ? "meets" : "BELOW") }')
        printf '%-15s gateway %10s req/s   nginx %10s req/s   ratio %s (%s the 1.0 target)\n' \
            "$mode" "$gw" "$ngx" "$ratio" "$verdict"
    done
} | tee "$OUT"
