#!/usr/bin/env bash
# This file contains the benchmark of vesk-mqtt's Sparkplug B payloads
# against its JSON topics: the same plant of POINTS (5,000) real points from
# the runtime simulator under Wine, the same Debian mosquitto broker on a
# free loopback port, the bridge run once with each payload (QoS 1, nothing
# retained), and a mosquitto_sub on the Linux side that stamps each message
# as it arrives. Sparkplug payloads are decoded by the npm registry's
# sparkplug-payload (tests/sparkplug, npm ci there). The figures, each
# Sparkplug's against JSON's in the same run:
#
#   - point updates per second: a console "set" of every point, from the
#     first set sent to the last update received (a DDATA may carry
#     several metrics; each counts);
#   - change latency, median and 99th percentile: changes one every 5 ms,
#     the receive time less the point's time (the metric's timestamp, the
#     JSON payload's "time", which the simulator stamps as it applies the
#     set);
#   - bytes per update on the wire (the payloads, without MQTT's framing).
#
# It prints figures and asserts nothing about them.
#
#   sparkplug-bench.sh BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR [POINTS]
# or: cmake --build --preset win32 --target run_sparkplug_bench
set -uo pipefail

BIN=$1
export WINEPREFIX=$2
export VESK_WINE_RUN=$3
SRC=$4
POINTS=${5:-5000}
PACED=300
export VESK_TESTBED_INSTANCE=${VESK_TESTBED_INSTANCE:-vesk-sparkplug-bench}
export WINEDEBUG=-all
export TZ=UTC
CODEC=$SRC/tests/sparkplug/decode.js

for tool in mosquitto mosquitto_sub mosquitto_pub python3 node; do
    if ! command -v "$tool" >/dev/null; then
        echo "sparkplug-bench: $tool is missing (Debian packages mosquitto, mosquitto-clients, nodejs)" >&2
        exit 1
    fi
done
if [[ ! -d $SRC/tests/sparkplug/node_modules/sparkplug-payload ]]; then
    echo "sparkplug-bench: no tests/sparkplug/node_modules (npm ci there)" >&2
    exit 1
fi
if ((POINTS < 1 || POINTS > 65535)); then
    echo "sparkplug-bench: POINTS must be from 1 to 65535" >&2
    exit 2
fi

# shellcheck source=/dev/null
source "$SRC/scripts/sim-session.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sparkplug-bench.XXXXXX")
BROKER_PID=
BRIDGE_PID=
SUB_PID=
cleanup() {
    if [[ -n $BRIDGE_PID ]]; then
        kill "$BRIDGE_PID" 2>/dev/null
        wait "$BRIDGE_PID" 2>/dev/null
    fi
    [[ -n $SUB_PID ]] && kill "$SUB_PID" 2>/dev/null
    [[ -n $BROKER_PID ]] && kill "$BROKER_PID" 2>/dev/null
    sim_cleanup
    wait 2>/dev/null
    [[ -n ${VESK_BENCH_KEEP:-} ]] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "sparkplug-bench: $*" >&2
    for log in broker bridge; do
        [[ -s $WORK/$log.log ]] && sed "s/^/  $log: /" "$WORK/$log.log" | tail -20 >&2
    done
    exit 1
}

PORT=$(free_port)
# Started by root, the broker stays root: as the `mosquitto` user, Debian's
# build refuses every connection through its TCP wrappers on a fresh minbase
# system.
printf 'user root\nallow_anonymous true\npersistence false\nmax_queued_messages 0\nlistener %s 127.0.0.1\n' \
    "$PORT" >"$WORK/broker.conf"
mosquitto -c "$WORK/broker.conf" >"$WORK/broker.log" 2>&1 &
BROKER_PID=$!
for ((tries = 50; tries > 0; tries--)); do
    mosquitto_pub -h 127.0.0.1 -p "$PORT" -t vesk-bench/ping -m x 2>/dev/null && break
    sleep 0.1
done
((tries > 0)) || fail "the broker did not start"

name() { printf 'Bench%05d' "$1"; }
{
    echo "name,type,value"
    for ((n = 1; n <= POINTS; n++)); do echo "$(name "$n"),real,0"; done
} >"$WORK/plant.csv"
sim_start "$BIN" "$WORK/plant.csv" || fail "the simulator did not start"

# The updates of a capture, one line each: "receive-time point-or-alias
# value time-ms bytes"; JSON payloads read here, Sparkplug's by the codec.
updates() { # MODE FILE
    if [[ $1 == json ]]; then
        python3 - "$2" <<'PY'
import datetime, json, sys
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) != 3:
        continue
    try:
        o = json.loads(parts[2])
        t = datetime.datetime.strptime(o["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc).timestamp() * 1e3
    except (ValueError, KeyError, TypeError):
        continue
    print(parts[0], parts[1].rsplit("/", 1)[-1], o["value"], t, len(parts[2].encode()))
PY
    else
        node -e "
const { decode } = require(process.argv[1]);
for (const line of require('fs').readFileSync(process.argv[2], 'utf8').split('\n')) {
    const [t, topic, hex] = line.split(' ');
    if (!hex || !topic.includes('/DDATA/')) continue;
    const bytes = Buffer.from(hex, 'hex');
    const p = decode(bytes);
    for (const m of p.metrics) {
        console.log(t, m.alias, m.value, m.timestamp, (bytes.length / p.metrics.length).toFixed(1));
    }
}" "$CODEC" "$2"
    fi
}

# Counts the lines of `updates MODE FILE` whose value is VALUE.
count_updates() { # MODE FILE VALUE
    updates "$1" "$2" | awk -v v="$3" '$3 == v' | wc -l
}
wait_updates() { # MODE FILE VALUE N
    local tries=1200
    while ((tries-- > 0)); do
        (($(count_updates "$1" "$2" "$3") >= $4)) && return 0
        sleep 0.25
    done
    return 1
}

# One run of the bridge with payload MODE: the start, a burst setting every
# point to BURST, then PACED points set to PACE one every 5 ms.
run() { # MODE BURST PACE
    local mode=$1 capture=$WORK/$1.capture filter
    {
        printf 'broker = mqtt://127.0.0.1:%s\nnode = bench\nqos = 1\nretain = false\n' "$PORT"
        printf 'queue = %s\nrefresh = 0\n' $((POINTS + PACED))
        printf 'tags = %s\npublish = Bench*\n' "$(winepath -w "$WORK/plant.csv" 2>/dev/null)"
        if [[ $mode == sparkplug ]]; then printf 'payload = sparkplug\ngroup = Bench\n'; fi
    } >"$WORK/$mode.conf"
    if [[ $mode == sparkplug ]]; then filter='spBv1.0/Bench/#'; else filter='vesk/bench/+'; fi
    if [[ $mode == sparkplug ]]; then
        mosquitto_sub -h 127.0.0.1 -p "$PORT" -q 1 -t "$filter" -W 300 -F '%U %t %x' >"$capture" 2>&1 &
    else
        mosquitto_sub -h 127.0.0.1 -p "$PORT" -q 1 -t "$filter" -W 300 -F '%U %t %p' >"$capture" 2>&1 &
    fi
    SUB_PID=$!
    sleep 0.3
    (exec wine "$BIN/vesk-mqtt.exe" --config "$(winepath -w "$WORK/$mode.conf" 2>/dev/null)" \
        >"$WORK/bridge.log" 2>&1) &
    BRIDGE_PID=$!
    if [[ $mode == sparkplug ]]; then
        local tries=600
        until grep -q '/DBIRTH/' "$capture" 2>/dev/null; do
            ((tries-- > 0)) || fail "no DBIRTH"
            sleep 0.1
        done
    else
        local tries=1200
        until (($(grep -c '' "$capture") >= POINTS)); do
            ((tries-- > 0)) || fail "the first publication did not arrive"
            sleep 0.1
        done
    fi
    sleep 1
    local n
    for ((n = 1; n <= POINTS; n++)); do echo "set $(name "$n") $2"; done >"$WORK/burst.txt"
    echo "$EPOCHREALTIME" >"$WORK/$mode.burst-start"
    sim_send "$(cat "$WORK/burst.txt")"
    wait_updates "$mode" "$capture" "$2" "$POINTS" || fail "$mode: the burst's updates did not arrive"
    for ((n = 1; n <= PACED; n++)); do
        sim_send "set $(name "$n") $3"
        sleep 0.005
    done
    wait_updates "$mode" "$capture" "$3" "$PACED" || fail "$mode: the paced changes did not arrive"
    kill "$SUB_PID" 2>/dev/null
    wait "$SUB_PID" 2>/dev/null
    SUB_PID=
    kill "$BRIDGE_PID" 2>/dev/null
    wait "$BRIDGE_PID" 2>/dev/null
    BRIDGE_PID=
    updates "$mode" "$capture" >"$WORK/$mode.updates"
}

run json 1 2
run sparkplug 3 4

python3 - "$WORK" "$POINTS" <<'EOF'
import statistics, sys

work, points = sys.argv[1], int(sys.argv[2])

def figures(mode, burst, pace):
    start = float(open(f"{work}/{mode}.burst-start").read()) * 1e3
    rows = [line.split() for line in open(f"{work}/{mode}.updates")]
    burst_rows = [r for r in rows if float(r[2]) == burst]
    paced = [r for r in rows if float(r[2]) == pace]
    last = max(float(r[0]) * 1e3 for r in burst_rows)
    rate = len(burst_rows) / ((last - start) / 1e3)
    latencies = sorted(float(r[0]) * 1e3 - float(r[3]) for r in paced)
    size = statistics.mean(float(r[4]) for r in burst_rows)
    return rate, statistics.median(latencies), latencies[min(len(latencies) - 1,
                                                              int(0.99 * len(latencies)))], size

json_f = figures("json", 1, 2)
spb_f = figures("sparkplug", 3, 4)
print(f"vesk-mqtt: Sparkplug B DDATA against the JSON topics, {points} points, QoS 1, one broker")
print(f"{'':<32} {'sparkplug':>10} {'json':>10} {'ratio':>7}")
for label, unit, i in (("point updates/s (burst)", "/s", 0), ("change latency, median", "ms", 1),
                       ("change latency, 99th pct", "ms", 2), ("payload bytes per update", "B", 3)):
    print(f"{label:<32} {spb_f[i]:>10.1f} {json_f[i]:>10.1f} {spb_f[i] / json_f[i]:>6.2f}x  {unit}")
EOF
