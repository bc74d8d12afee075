#!/usr/bin/env bash
# This file contains vesk-mqtt's benchmark: the bridge publishing a plant of
# POINTS (10,000) real points from the runtime simulator under Wine to
# Debian's mosquitto broker, started here on a free loopback port, and a
# mosquitto_sub on the Linux side that prints each message's receive time.
# Every figure is set against a peer measured in the same run on the same
# broker:
#
#   - updates per second at QoS 1: the bridge's first publication of every
#     point, against mqtt-publisher-bench.exe (a bare libmosquitto publisher
#     under Wine, linked as the bridge is) sending as many messages;
#   - point changes per second: a console "set" of every point, from the
#     first set sent to the last change received, against mosquitto_pub -l
#     sending as many lines to mosquitto_sub;
#   - latency, median and 99th percentile: changes one every 5 ms, the
#     subscriber's receive time less the change's time (the bridge's
#     payload "time", which the simulator stamps as it applies the set;
#     for mosquitto_pub the time the line was handed to it).
#
# It prints figures and asserts nothing about them.
#
#   mqtt-bench.sh BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR [POINTS]
# or: cmake --build --preset win32 --target run_mqtt_bench
set -uo pipefail

BIN=$1
export WINEPREFIX=$2
export VESK_WINE_RUN=$3
SRC=$4
POINTS=${5:-10000}
PACED=500
export VESK_TESTBED_INSTANCE=${VESK_TESTBED_INSTANCE:-vesk-mqtt-bench}
export WINEDEBUG=-all
# The simulator stamps changes in local time and the bridge turns it into
# UTC; the figures compare it with the host's clock, so both agree on it.
export TZ=UTC

for tool in mosquitto mosquitto_sub mosquitto_pub python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "mqtt-bench: $tool is missing (Debian packages mosquitto, mosquitto-clients)" >&2
        exit 1
    fi
done
if ((POINTS < 1 || POINTS > 65535)); then
    echo "mqtt-bench: POINTS must be from 1 to 65535" >&2
    exit 2
fi

source "$SRC/scripts/sim-session.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vesk-mqtt-bench.XXXXXX")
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
    echo "mqtt-bench: $*" >&2
    for log in broker bridge; do
        [[ -s $WORK/$log.log ]] && sed "s/^/  $log: /" "$WORK/$log.log" | tail -20 >&2
    done
    exit 1
}

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# No limit on what the broker holds for a subscriber: a burst must not be
# cut short by the broker.
cat >"$WORK/broker.conf" <<EOF
allow_anonymous true
persistence false
max_queued_messages 0
listener $PORT 127.0.0.1
EOF
mosquitto -c "$WORK/broker.conf" >"$WORK/broker.log" 2>&1 &
BROKER_PID=$!
for ((tries = 50; tries > 0; tries--)); do
    mosquitto_pub -h 127.0.0.1 -p "$PORT" -t vesk-bench/ping -m x 2>/dev/null && break
    sleep 0.1
done
((tries > 0)) || fail "the broker did not start"

# Prints each message on TOPIC as "receive-time topic payload" into FILE
# until COUNT have arrived (or 120 s passed).
sub_start() { # FILE TOPIC COUNT
    mosquitto_sub -h 127.0.0.1 -p "$PORT" -q 1 -t "$2" -C "$3" -W 120 -F '%U %t %p' >"$1" 2>&1 &
    SUB_PID=$!
    sleep 0.3
}
sub_wait() {
    wait "$SUB_PID" 2>/dev/null
    SUB_PID=
}
# Waits until FILE holds N lines matching REGEX.
wait_lines() { # FILE REGEX N
    local tries=1200
    while ((tries-- > 0)); do
        (($(grep -Ec -- "$2" "$1" 2>/dev/null) >= $3)) && return 0
        sleep 0.1
    done
    return 1
}

# ---- the plant: up for the peers' runs as for the bridge's --------------------

name() { printf 'Bench%05d' "$1"; }
{
    echo "name,type,value"
    for ((n = 1; n <= POINTS; n++)); do echo "$(name "$n"),real,0"; done
} >"$WORK/plant.csv"
{
    printf 'broker = mqtt://127.0.0.1:%s\nnode = bench\nqos = 1\nretain = true\n' "$PORT"
    printf 'queue = %s\nrefresh = 0\n' $((POINTS + PACED))
    # Every point by one pattern, matched against the plant's own tag file.
    printf 'tags = %s\npublish = Bench*\n' "$(winepath -w "$WORK/plant.csv" 2>/dev/null)"
} >"$WORK/bridge.conf"
sim_start "$BIN" "$WORK/plant.csv" || fail "the simulator did not start"

# ---- the peers: a bare publisher under Wine, mosquitto_pub -----------------

sub_start "$WORK/bare" 'vesk-bench/bare/#' "$POINTS"
"$VESK_WINE_RUN" "$WINEPREFIX" "$BIN/mqtt-publisher-bench.exe" "$PORT" "$POINTS" \
    >"$WORK/bare.out" 2>&1 || fail "mqtt-publisher-bench: $(cat "$WORK/bare.out")"
sub_wait

# Lines stamped with the time each is handed to mosquitto_pub.
stamped_lines() { # COUNT [PAUSE]
    local n
    for ((n = 0; n < $1; n++)); do
        printf '%s\n' "$EPOCHREALTIME"
        if [[ -n ${2:-} ]]; then sleep "$2"; fi
    done
}
sub_start "$WORK/pub-burst" vesk-bench/pub "$POINTS"
stamped_lines "$POINTS" | mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk-bench/pub -l
sub_wait
sub_start "$WORK/pub-paced" vesk-bench/pub "$PACED"
stamped_lines "$PACED" 0.005 | mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk-bench/pub -l
sub_wait

# ---- the bridge --------------------------------------------------------------

mosquitto_sub -h 127.0.0.1 -p "$PORT" -q 1 -t 'vesk/bench/+' -W 300 -F '%U %t %p' \
    >"$WORK/bridge" 2>&1 &
SUB_PID=$!
sleep 0.3
# Wine itself, not a wrapper script, so that the process killed at the end
# is the bridge.
(exec wine "$BIN/vesk-mqtt.exe" --config "$(winepath -w "$WORK/bridge.conf" 2>/dev/null)" \
    >"$WORK/bridge.log" 2>&1) &
BRIDGE_PID=$!
wait_lines "$WORK/bridge" '"value":0,' "$POINTS" || fail "the bridge's first publication did not arrive"

# Every point set once, as fast as the simulator takes the lines.
commands=$WORK/burst.txt
for ((n = 1; n <= POINTS; n++)); do echo "set $(name "$n") 1"; done >"$commands"
burst_start=$EPOCHREALTIME
sim_send "$(cat "$commands")"
wait_lines "$WORK/bridge" '"value":1,' "$POINTS" || fail "the changes of the burst did not arrive"
sim_send "echo burst-done"
sim_wait_new '^burst-done' || fail "the simulator did not finish the burst"

# Then one change every 5 ms.
for ((n = 1; n <= PACED; n++)); do
    sim_send "set $(name "$n") 2"
    sleep 0.005
done
wait_lines "$WORK/bridge" '"value":2,' "$PACED" || fail "the paced changes did not arrive"
kill "$SUB_PID" 2>/dev/null
wait "$SUB_PID" 2>/dev/null
SUB_PID=

# ---- the figures -------------------------------------------------------------

python3 - "$WORK" "$POINTS" "$burst_start" <<'EOF'
import datetime, json, statistics, sys

work, points, burst_start = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])

def lines(name):
    out = []
    with open(f"{work}/{name}") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) == 3:
                out.append((float(parts[0]), parts[1], parts[2]))
    return out

def rate(count, first, last):
    return count / (last - first) if last > first else float("inf")

def quantiles(latencies):
    s = sorted(latencies)
    return statistics.median(s), s[min(len(s) - 1, int(0.99 * len(s)))]

def utc(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()

bare = lines("bare")
bare_rate = rate(len(bare) - 1, bare[0][0], bare[-1][0])

burst = lines("pub-burst")
pub_rate = rate(len(burst), float(burst[0][2]), burst[-1][0])
pub_median, pub_p99 = quantiles([(t - float(p)) * 1e3 for t, _, p in lines("pub-paced")])

first, changes, paced = [], [], []
for t, topic, payload in lines("bridge"):
    try:
        o = json.loads(payload)
    except ValueError:
        continue
    if not isinstance(o, dict) or "value" not in o:
        continue
    {0: first, 1: changes, 2: paced}.get(o["value"], []).append((t, o))
first_rate = rate(len(first) - 1, first[0][0], first[-1][0])
change_rate = rate(len(changes), burst_start, changes[-1][0])
bridge_median, bridge_p99 = quantiles([(t - utc(o["time"])) * 1e3 for t, o in paced])

def row(what, figure, unit, peer, peer_figure, ratio):
    print(f"{what:<36} {figure:>10.1f} {unit:<5} {peer:<34} {peer_figure:>10.1f} {ratio:>7.2f}x")

print(f"vesk-mqtt against its peers on one mosquitto broker, {points} points, QoS 1")
print(f"{'':<36} {'bridge':>10} {'':<5} {'peer':<34} {'':>10} {'ratio':>7}")
row("updates/s (first publication)", first_rate, "/s", "bare libmosquitto under Wine",
    bare_rate, first_rate / bare_rate)
row("point changes/s to a subscriber", change_rate, "/s", "mosquitto_pub -l -> mosquitto_sub",
    pub_rate, change_rate / pub_rate)
row("latency, median", bridge_median, "ms", "mosquitto_pub -> mosquitto_sub", pub_median,
    bridge_median / pub_median)
row("latency, 99th percentile", bridge_p99, "ms", "mosquitto_pub -> mosquitto_sub", pub_p99,
    bridge_p99 / pub_p99)
print(f"received: first publication {len(first)}, burst {len(changes)}, paced {len(paced)}"
      f" ({len(paced)} changes one every 5 ms for the latency)")
EOF
cat "$WORK/bare.out"
