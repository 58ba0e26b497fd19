#!/usr/bin/env bash
# Two gateways at once beside the bare drogon handler, wrk taking turns between
# them in rounds (the order of the two gateways alternating): "old" with the plain
# front end on threads of its own (OSTREL_PLAIN_RELAY_THREADS=1), "new" as built.
# Per round and kind (r32/w32: -c32 reads/writes, r1/w1: one connection's) the
# req/s and p50 of each. BURN=1 runs two `nice make -j2` of a throwaway tree beside.
# OLD_KESTOR=<binary> makes "old" that binary (a build of before a change) with
# OLD_ENV (default none) instead; NEW_KESTOR and NEW_ENV, the same of "new".
#   ./dev.sh shell bash -c 'ROUNDS=6 DUR=3s BURN=1 bench/tag-api/interleaved.sh'
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
B="${OSTREL_BUILD_DIR:-$ROOT/build}"
ROUNDS=${ROUNDS:-6}; DUR=${DUR:-3s}; KINDS=${KINDS:-"r32 w32 r1 w1"}
WORK=$(mktemp -d -p "$B")
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PIDS=(); BURNERS=()
cleanup() {
    for p in "${BURNERS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    for p in "${BURNERS[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
start_gw() {  # name binary env...: sets PORT_<name> TOKEN_<name>
    local name=$1 bin=$2; shift 2
    local d="$WORK/$name" p fb t; mkdir -p "$d/dist"; p=$(free_port)
    cat >"$d/ostrel_project.json" <<JSON
{"kestor": {"bindAddress": "127.0.0.1", "port": $p, "tlsDisable": true, "maxTagWritesPerSec": 0},
 "providers": [{"name": "DEFAULT", "tags": [{"path": "x", "dataType": "double", "initialValue": 1.0}]}]}
JSON
    echo '<!doctype html>' >"$d/dist/index.html"
    env "$@" OSTREL_LOG_PATH= OSTREL_PROJECT= "$bin" --data-dir "$d" --web-dist "$d/dist" \
        --log-level warn >"$d/gw.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 300); do [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$p/health/ready")" = 200 ] && break; sleep 0.1; done
    fb=$(awk 'length($0) == 68 && /^    / {print substr($0, 5)}' "$d/ostrel_first_boot.txt" | tail -n1)
    curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -H "X-Ostrel-Commissioning-Token: $fb" \
        -d '{"username": "bench", "password": "correct horse"}' "http://127.0.0.1:$p/api/commissioning/admin"
    t=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"username": "bench", "password": "correct horse"}' \
        "http://127.0.0.1:$p/api/auth/login" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
    eval "PORT_$name=$p; TOKEN_$name=$t"
}
if [ -n "${OLD_KESTOR:-}" ]; then
    # shellcheck disable=SC2086
    start_gw old "$OLD_KESTOR" ${OLD_ENV:-}
else
    start_gw old "$B/kestor/ostrel-kestor" OSTREL_PLAIN_RELAY_THREADS=1
fi
# shellcheck disable=SC2086
start_gw new "${NEW_KESTOR:-$B/kestor/ostrel-kestor}" ${NEW_ENV:-}
PORT_bare=$(free_port); TOKEN_bare=x
"$B/bench/bare_tag_server" "$PORT_bare" >/dev/null 2>&1 &
PIDS+=($!)
X="/api/tags/%5BDEFAULT%5Dx"
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT_bare$X" && break; sleep 0.1; done
cat >"$WORK/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"value": 5.5}'
wrk.headers["Content-Type"] = "application/json"
LUA
one() {  # target kind: "<req/s> <p50>"
    local port token c args
    eval "port=\$PORT_$1; token=\$TOKEN_$1"
    case $2 in *32) c=32 ;; *) c=1 ;; esac
    args=(-t"$([ "$c" = 1 ] && echo 1 || echo 2)" -c"$c" -d"$DUR" --latency -H "Authorization: Bearer $token")
    case $2 in w*) args+=(-s "$WORK/post.lua") ;; esac
    wrk "${args[@]}" "http://127.0.0.1:$port$X" |
        awk '/Requests\/sec/ {r=$2} $1=="50%" {p=$2} /Non-2xx/ {n=$4} END {print r, p, (n ? "non-2xx " n : "")}'
}
if [ -n "${BURN:-}" ]; then
    for i in 1 2; do
        tree="$WORK/tree$i"; mkdir -p "$tree"
        for f in $(seq 30); do
            printf '#include <regex>\n#include <map>\n#include <string>\nint f%s(const std::string& s) { std::regex r("a+b*"); std::map<std::string, int> m; m[s] = 1; return std::regex_match(s, r) + m.size(); }\n' "$f" >"$tree/f$f.cpp"
        done
        printf 'OBJ = $(patsubst %%.cpp,%%.o,$(wildcard *.cpp))\nall: $(OBJ)\n%%.o: %%.cpp\n\tg++ -O2 -c $< -o $@\nclean:\n\trm -f *.o\n' >"$tree/Makefile"
        (cd "$tree" && while :; do nice make -s -j2 clean all >/dev/null 2>&1; done) &
        BURNERS+=($!)
    done
    sleep 5
fi
echo "start $(date -u +%T), load $(cut -d' ' -f1-3 /proc/loadavg)${BURN:+, two nice make -j2 beside}"
for r in $(seq "$ROUNDS"); do
    for k in $KINDS; do
        order="bare old new"; [ $((r % 2)) = 0 ] && order="bare new old"
        line="round $r $k"
        for t in $order; do line="$line | $t $(one "$t" "$k")"; done
        echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
    done
done
echo "end $(date -u +%T), load $(cut -d' ' -f1-3 /proc/loadavg)"
