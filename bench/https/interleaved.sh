#!/usr/bin/env bash
# The HTTPS front end in both hostings at once, beside nginx, taking turns in
# rounds (the order shuffled each round): "threads" with the TLS loops on
# threads of their own (OSTREL_TLS_RELAY_THREADS=1), "loops" on the web
# server's IO loops (OSTREL_TLS_RELAY_THREADS=0), SAME=1 adds "threads2", a
# second gateway like "threads" (what two identical ones differ by), and
# nginx as run.sh sets it up, in front of the "threads" gateway's plain port.
# Kinds: ka (wrk keep-alive), nc (wrk, a new connection per request, as
# run.sh), st (six `openssl s_time -new` at once: full handshakes, no request).
# Per round and side: req/s (connections/s for st), the CPU per request and
# the time its threads waited for a CPU while runnable, per request (the
# gateway's process; for nginx its workers and the gateway behind them).
# The summary: per side the mean rate, the geometric mean of its per-round
# ratio to "threads", the mean CPU and wait per request.
#   ./dev.sh shell bash -c 'ROUNDS=8 DUR=3 KINDS="nc st" bench/https/interleaved.sh'
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/common.sh"
ROOT="$(cd "$HERE/../.." && pwd)"
B="${OSTREL_BUILD_DIR:-$ROOT/build}"
BIN="${BENCH_BINARY:-$B/kestor/ostrel-kestor}"
ROUNDS=${ROUNDS:-8}; DUR=${DUR:-3}; KINDS=${KINDS:-"ka nc st"}
WRK_ARGS=${WRK_ARGS:-"-t2 -c32"}
PATH_UNDER_TEST=/health/ready
WORK=$(mktemp -d -p "$B")
chmod 755 "$WORK"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

SIDES="threads loops"
[ -n "${SAME:-}" ] && SIDES="$SIDES threads2"
declare -A TLS PLAIN PID
start_gw() {  # name env...
    local name=$1 d="$WORK/$1"; shift
    mkdir -p "$d/dist"; echo '<!doctype html>' >"$d/dist/index.html"
    PLAIN[$name]=$(free_port); TLS[$name]=$(free_port)
    printf '{"kestor": {"bindAddress": "127.0.0.1", "port": %s, "httpsPort": %s}}\n' "${PLAIN[$name]}" "${TLS[$name]}" \
        >"$d/ostrel_project.json"
    env "$@" OSTREL_LOG_PATH= OSTREL_PROJECT= "$BIN" --data-dir "$d" --web-dist "$d/dist" --log-level warn \
        >"$d/gw.log" 2>&1 &
    PID[$name]=$!
    PIDS+=($!)
}
start_gw threads OSTREL_TLS_RELAY_THREADS=1
start_gw loops OSTREL_TLS_RELAY_THREADS=0
[ -n "${SAME:-}" ] && start_gw threads2 OSTREL_TLS_RELAY_THREADS=1

NGINX_PORT=$(free_port)
nginx_proxy_conf "$WORK/nginx" 4 "$NGINX_PORT" "${PLAIN[threads]}" "$WORK/threads/certs/kestor.crt" "$WORK/threads/certs/kestor.key"
for s in $SIDES; do
    for _ in $(seq 300); do
        [ "$(curl -sk -o /dev/null -w '%{http_code}' "https://127.0.0.1:${TLS[$s]}$PATH_UNDER_TEST")" = 200 ] && break
        sleep 0.1
    done
done
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX=$!
PIDS+=($!)
TLS[nginx]=$NGINX_PORT
for s in $SIDES nginx; do
    [ "$(curl -sk -o /dev/null -w '%{http_code}' --retry 50 --retry-connrefused --retry-delay 0 \
        "https://127.0.0.1:${TLS[$s]}$PATH_UNDER_TEST")" = 200 ] || { echo "no answer from $s" >&2; exit 1; }
done
NGINX_WORKERS=$(pgrep -P "$NGINX" | tr '\n' ' ')

HZ=$(getconf CLK_TCK)
waits() {  # pids...: nanoseconds their threads have waited for a CPU while runnable
    local t=0 p f
    for p in "$@"; do
        for f in /proc/"$p"/task/*/schedstat; do
            t=$((t + $(awk '{print $2}' "$f" 2>/dev/null || echo 0)))
        done
    done
    echo "$t"
}

one() {  # side kind: "<rate> <cpu ms per request> <ms waited for a CPU per request>"
    local side=$1 kind=$2 url="https://127.0.0.1:${TLS[$1]}$PATH_UNDER_TEST" pids before waited n secs
    # shellcheck disable=SC2086 # one argument per worker
    if [ "$side" = nginx ]; then pids="$NGINX_WORKERS ${PID[threads]}"; else pids=${PID[$side]}; fi
    # shellcheck disable=SC2086
    before=$(ticks $pids)
    # shellcheck disable=SC2086
    waited=$(waits $pids)
    case $kind in
    ka | nc)
        local header=()
        [ "$kind" = nc ] && header=(-H "Connection: close")
        # shellcheck disable=SC2086
        read -r n secs < <(wrk $WRK_ARGS -d"${DUR}s" "${header[@]}" "$url" |
            awk '/requests in/ { sub(/s,$/, "", $4); print $1, $4 }')
        ;;
    st)
        local i out="$WORK/st.$side"
        for i in 1 2 3 4 5 6; do
            openssl s_time -connect "127.0.0.1:${TLS[$side]}" -new -time "$DUR" >"$out.$i" 2>/dev/null &
        done
        wait  # in this subshell: the six clients only
        n=$(cat "$out".* | awk '/connections in [0-9.]+ real/ {s += $1} END {print s + 0}')
        secs=$DUR
        ;;
    esac
    # shellcheck disable=SC2086
    local used=$(($(ticks $pids) - before))
    # shellcheck disable=SC2086
    waited=$(($(waits $pids) - waited))
    awk -v n="${n:-0}" -v s="${secs:-0}" -v t="$used" -v hz="$HZ" -v w="$waited" \
        'BEGIN { printf "%.0f %.3f %.3f", (s > 0 ? n / s : 0), (n > 0 ? t * 1000 / hz / n : 0), (n > 0 ? w / 1e6 / n : 0) }'
}

echo "interleaved $(date -u +%FT%TZ), $ROUNDS rounds of ${DUR}s, wrk $WRK_ARGS, kinds $KINDS, load $(cut -d' ' -f1-3 /proc/loadavg)"
LOG="$WORK/rounds"
: >"$LOG"
for r in $(seq "$ROUNDS"); do
    for k in $KINDS; do
        line="round $r $k"
        for s in $(printf '%s\n' $SIDES nginx | shuf); do
            res=$(one "$s" "$k")
            line="$line | $s $res"
            echo "$k $r $s $res" >>"$LOG"
        done
        echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
    done
done
for k in $KINDS; do
    awk -v k="$k" -v sides="$SIDES nginx" '
        $1 == k { rate[$3, $2] = $4; cpu[$3, $2] = $5; wait[$3, $2] = $6; rounds[$2] = 1 }
        END {
            n = split(sides, S, " ")
            line = k ":"
            for (i = 1; i <= n; i++) {
                s = S[i]; sum = 0; c = 0; w = 0; lg = 0; m = 0
                for (r in rounds) {
                    sum += rate[s, r]; c += cpu[s, r]; w += wait[s, r]; m++
                    if (rate["threads", r] > 0 && rate[s, r] > 0) lg += log(rate[s, r] / rate["threads", r])
                }
                line = line sprintf(" %s %.0f (x%.3f, %.3f ms, waited %.3f ms)", s, sum / m, exp(lg / m), c / m, w / m)
            }
            print line
        }' "$LOG"
done
echo "end $(date -u +%T), load $(cut -d' ' -f1-3 /proc/loadavg)"
