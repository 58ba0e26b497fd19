#!/usr/bin/env bash
# GET /api/cameras with 50 cameras, half of them on addresses that never
# answer (a listener whose accept queue is full drops their connection
# attempts), beside a bare libcurl program running the same 50 connect tests
# in parallel; and GET /health latency while listings run.
# Each round changes the camera addresses, so every listing tests afresh.
# Targets: listing wall time <= 1.2x the bare program's; /health p99 < 50 ms.
# Then 16 motion-JPEG viewers through the gateway's media proxy beside 16
# readers straight from the camera stand-in, at the same time, with GET
# /health latency meanwhile. Targets: frames/s >= 0.95x; /health p99 < 50 ms.
# Last, one RTSP camera watched by 16 WebRTC receivers through the gateway's
# relay beside 16 on build/bench/webrtc_fanout (libavformat into the relay's
# own webrtcbin pipelines, no hub, camera service or gateway), at the same
# time. Targets: gateway CPU <= 1.3x the program's; pictures delivered per
# receiver >= 0.98x the camera's. ICE skips loopback: the host needs another
# address.
#   ./dev.sh build && ./dev.sh shell bench/cameras/run.sh
# Output: build/bench/cameras.txt
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD/bench/cameras.txt"
ROUNDS="${BENCH_ROUNDS:-5}"
mkdir -p "$BUILD/bench"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

DATA="$(mktemp -d)"
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$DATA"
}
trap cleanup EXIT

# One port that answers, one whose full accept queue drops every new connection.
python3 - "$DATA/ports" <<'PY' &
import socket, sys, time
up = socket.socket(); up.bind(("127.0.0.1", 0)); up.listen(4096)
dark = socket.socket(); dark.bind(("127.0.0.1", 0)); dark.listen(0)
fill = []
for _ in range(4):
    s = socket.socket(); s.setblocking(False)
    try: s.connect(dark.getsockname())
    except BlockingIOError: pass
    fill.append(s)
open(sys.argv[1], "w").write(f"{up.getsockname()[1]} {dark.getsockname()[1]}\n")
while True:
    try:
        c, _ = up.accept(); c.close()
    except Exception:
        time.sleep(0.01)
PY
PIDS+=($!)
for _ in $(seq 100); do [ -s "$DATA/ports" ] && break; sleep 0.1; done
read -r UP DARK <"$DATA/ports"

GW_PORT=$(free_port)
cat >"$DATA/ostrel_project.json" <<JSON
{"kestor": {"bindAddress": "127.0.0.1", "port": $GW_PORT, "tlsDisable": true}}
JSON
OSTREL_LOG_PATH= OSTREL_PROJECT= "$BUILD/kestor/ostrel-kestor" --data-dir "$DATA" --log-level warn >"$DATA/gw.log" 2>&1 &
GW_PID=$!
PIDS+=($GW_PID)
for _ in $(seq 200); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$GW_PORT/health/ready")" = 200 ] && break
    sleep 0.1
done
FIRST_BOOT=$(awk 'length($0) == 68 && /^    / {print substr($0, 5)}' "$DATA/ostrel_first_boot.txt" | tail -n1)
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -H "X-Ostrel-Commissioning-Token: $FIRST_BOOT" \
    -d '{"username": "bench", "password": "correct horse"}' "http://127.0.0.1:$GW_PORT/api/commissioning/admin"
TOKEN=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"username": "bench", "password": "correct horse"}' \
    "http://127.0.0.1:$GW_PORT/api/auth/login" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')

cameras_json() {
    python3 - "$1" "$UP" "$DARK" <<'PY'
import json, sys
r, up, dark = sys.argv[1], sys.argv[2], sys.argv[3]
cams = []
for i in range(50):
    port = up if i % 2 == 0 else dark
    cams.append({"id": f"cam-{i}", "kind": "mjpeg", "url": f"http://127.0.0.1:{port}/video?r={r}"})
print(json.dumps({"cameras": cams}))
PY
}
targets() { for i in $(seq 0 49); do if [ $((i % 2)) = 0 ]; then echo "127.0.0.1:$UP"; else echo "127.0.0.1:$DARK"; fi; done; }

wrk -t1 -c4 -d"$((ROUNDS * 4 + 2))s" --latency "http://127.0.0.1:$GW_PORT/health" >"$DATA/health.txt" 2>&1 &
WRK=$!
PIDS+=($WRK)

LIST_MS=()
BARE_MS=()
for r in $(seq "$ROUNDS"); do
    cameras_json "$r" | curl -s -o /dev/null -X PUT -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
        --data-binary @- "http://127.0.0.1:$GW_PORT/api/config/cameras"
    LIST_MS+=("$(curl -s -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $TOKEN" \
        "http://127.0.0.1:$GW_PORT/api/cameras" | python3 -c 'import sys; print(round(float(sys.stdin.read()) * 1000))')")
    # shellcheck disable=SC2046
    BARE_MS+=("$("$BUILD/bench/parallel_connect" $(targets))")
done
wait "$WRK" || true

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
L=$(median "${LIST_MS[@]}")
B=$(median "${BARE_MS[@]}")
P99=$(awk '/ 99%/ {print $2}' "$DATA/health.txt")
{
    echo "cameras: 50 (25 answering, 25 dropping connection attempts), $ROUNDS rounds, medians"
    echo "GET /api/cameras wall ms: $L   (rounds: ${LIST_MS[*]})"
    echo "bare parallel connect ms: $B   (rounds: ${BARE_MS[*]})"
    echo "ratio listing/bare: $(python3 -c "print(round($L / max($B, 1), 2))")   (target <= 1.2)"
    echo "GET /health p99 during listings: $P99   (target < 50ms)"
} | tee "$OUT"

# Motion-JPEG through the media proxy against the camera itself.
MEDIA_SECONDS="${BENCH_MEDIA_SECONDS:-10}"
python3 "$ROOT/kestor/tests/video/camera_standin.py" >"$DATA/cam.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^listening ' "$DATA/cam.out" && break; sleep 0.1; done
CAM=$(awk '/^listening / {print $2}' "$DATA/cam.out")
curl -s -o /dev/null -X PUT -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
    -d "{\"cameras\": [{\"id\": \"dock\", \"kind\": \"mjpeg\", \"url\": \"http://127.0.0.1:$CAM/mjpeg\", \"username\": \"admin\", \"password\": \"s3cret\"}]}" \
    "http://127.0.0.1:$GW_PORT/api/config/cameras"
MEDIA=$(curl -s -X POST -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$GW_PORT/api/cameras/dock/session" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["mediaUrl"])')
wrk -t1 -c4 -d"$((MEDIA_SECONDS + 1))s" --latency "http://127.0.0.1:$GW_PORT/health" >"$DATA/health-media.txt" 2>&1 &
WRK=$!
PIDS+=($WRK)
"$BUILD/bench/mjpeg_viewers" "$MEDIA_SECONDS" 16 "http://127.0.0.1:$GW_PORT$MEDIA" >"$DATA/proxied.txt" &
PROXIED=$!
"$BUILD/bench/mjpeg_viewers" "$MEDIA_SECONDS" 16 "http://127.0.0.1:$CAM/mjpeg" admin s3cret >"$DATA/direct.txt"
wait "$PROXIED"
wait "$WRK" || true
P=$(cat "$DATA/proxied.txt")
D=$(cat "$DATA/direct.txt")
{
    echo "motion-JPEG, 16 viewers each way for ${MEDIA_SECONDS} s, at the same time"
    echo "frames/s through the gateway: $P   straight from the camera: $D"
    echo "ratio gateway/camera: $(python3 -c "print(round($P / max($D, 0.01), 3))")   (target >= 0.95)"
    echo "GET /health p99 during streams: $(awk '/ 99%/ {print $2}' "$DATA/health-media.txt")   (target < 50ms)"
} | tee -a "$OUT"

# Live H.264 over WebRTC: the relay against the bare fan-out, at the same time.
RTC_SECONDS="${BENCH_RTC_SECONDS:-20}"
RECEIVERS="$HERE/webrtc_receivers.py"
python3 "$ROOT/kestor/tests/video/rtsp_camera.py" --user viewer --password s3cret >"$DATA/rtsp.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 300); do grep -q '^listening ' "$DATA/rtsp.out" && break; sleep 0.1; done
RTSP=$(awk '/^listening / {print $2}' "$DATA/rtsp.out")
curl -s -o /dev/null -X PUT -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
    -d "{\"cameras\": [{\"id\": \"yard\", \"kind\": \"rtsp\", \"url\": \"rtsp://127.0.0.1:$RTSP/h264\", \"username\": \"viewer\", \"password\": \"s3cret\"}]}" \
    "http://127.0.0.1:$GW_PORT/api/config/cameras"
python3 "$RECEIVERS" gateway "http://127.0.0.1:$GW_PORT" "$TOKEN" yard "$GW_PID" 16 "$RTC_SECONDS" >"$DATA/rtc-gateway.txt" &
VIA_GATEWAY=$!
python3 "$RECEIVERS" program "$BUILD/bench/webrtc_fanout" "rtsp://127.0.0.1:$RTSP/h264" viewer s3cret 16 \
    "$RTC_SECONDS" >"$DATA/rtc-program.txt" &
VIA_PROGRAM=$!
python3 "$RECEIVERS" camera "rtsp://viewer:s3cret@127.0.0.1:$RTSP/h264" "$RTC_SECONDS" >"$DATA/rtc-camera.txt"
wait "$VIA_GATEWAY"
wait "$VIA_PROGRAM"
field() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$1" "$2"; }
GC=$(field "$DATA/rtc-gateway.txt" cpuSeconds)
PC=$(field "$DATA/rtc-program.txt" cpuSeconds)
GF=$(field "$DATA/rtc-gateway.txt" framesPerViewerPerSecond)
PF=$(field "$DATA/rtc-program.txt" framesPerViewerPerSecond)
CF=$(field "$DATA/rtc-camera.txt" framesPerSecond)
{
    echo "WebRTC, one camera, 16 receivers each way for ${RTC_SECONDS} s, at the same time; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "CPU seconds: gateway $GC   fan-out program $PC   ratio $(python3 -c "print(round($GC / max($PC, 0.001), 2))")   (target <= 1.3)"
    echo "pictures/s per receiver: gateway $GF   fan-out program $PF   camera $CF"
    echo "busiest threads (CPU s), gateway: $(field "$DATA/rtc-gateway.txt" busiestThreads)"
    echo "busiest threads (CPU s), program: $(field "$DATA/rtc-program.txt" busiestThreads)"
    echo "delivered/camera: gateway $(python3 -c "print(round($GF / max($CF, 0.01), 3))")   program $(python3 -c "print(round($PF / max($CF, 0.01), 3))")   (target >= 0.98)"
} | tee -a "$OUT"
