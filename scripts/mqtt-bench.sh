#!/usr/bin/env bash
# This file contains vesk-mqtt's benchmark: the bridge publishing a plant of
# POINTS (10,000) real points from the runtime simulator under Wine to
# Debian's mosquitto broker, started here on a free loopback port, and a
# mosquitto_sub on the Linux side that prints each message's receive time.
# Every figure is set against a peer under Wine on the same broker in the
# same run, the simulator up for all of them:
#
#   - updates per second at QoS 1: the bridge's first publication of every
#     point, against mqtt-publisher-bench.exe (a bare libmosquitto publisher
#     linked as the bridge is) sending as many messages;
#   - point changes per second, and the latency of a change, median and 99th
#     percentile: against mqtt-peer-publisher.exe, a bare client of VESK.dll
#     and libmosquitto that watches points and publishes each change it is
#     told of at once. It watches as many twin points (Twin*) as the bridge
#     publishes, and runs beside it. The rate: four console bursts taking
#     turns, peer, bridge, peer, bridge, each a "set" of every one of its
#     points as fast as the simulator takes the lines while the other
#     idles, first change applied to last change received. The latency:
#     PACED (500) changes each, taking turns one every 5 ms, a point of the
#     bridge's and 2.5 ms later its twin, so both are measured on the same
#     machine at the same time. A change's time is the simulator's stamp as
#     it applies it (--change-times, in microseconds), the receive time
#     mosquitto_sub's (%U), so both sides are stamped in microseconds on
#     the one clock.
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
if ((POINTS < PACED || POINTS > 32767)); then
    echo "mqtt-bench: POINTS must be from $PACED to 32767" >&2
    exit 2
fi

source "$SRC/scripts/sim-session.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vesk-mqtt-bench.XXXXXX")
BROKER_PID=
BRIDGE_PID=
PEER_PID=
PEER_FD=
SUB_PID=
BRIDGE_SUB_PID=
cleanup() {
    if [[ -n $PEER_PID ]]; then
        kill "$PEER_PID" 2>/dev/null
        wait "$PEER_PID" 2>/dev/null
    fi
    if [[ -n $BRIDGE_PID ]]; then
        kill "$BRIDGE_PID" 2>/dev/null
        wait "$BRIDGE_PID" 2>/dev/null
    fi
    [[ -n $SUB_PID ]] && kill "$SUB_PID" 2>/dev/null
    [[ -n $BRIDGE_SUB_PID ]] && kill "$BRIDGE_SUB_PID" 2>/dev/null
    [[ -n $BROKER_PID ]] && kill "$BROKER_PID" 2>/dev/null
    sim_cleanup
    wait 2>/dev/null
    [[ -n ${VESK_BENCH_KEEP:-} ]] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "mqtt-bench: $*" >&2
    for log in broker bridge peer.out; do
        [[ -s $WORK/$log.log ]] && sed "s/^/  $log: /" "$WORK/$log.log" | tail -20 >&2
    done
    exit 1
}

PORT=$(free_port)
# No limit on what the broker holds for a subscriber: a burst must not be
# cut short by the broker. Started by root, the broker stays root (`user root`):
# switched to the `mosquitto` user, Debian's build refuses every connection
# through its TCP wrappers on a fresh minbase system.
cat >"$WORK/broker.conf" <<EOF
user root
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

# Bench* for the bridge, as many twins (Twin*) for the peer.
name() { printf 'Bench%05d' "$1"; }
twin() { printf 'Twin%05d' "$1"; }
{
    echo "name,type,value"
    for ((n = 1; n <= POINTS; n++)); do echo "$(name "$n"),real,0"; done
    for ((n = 1; n <= POINTS; n++)); do echo "$(twin "$n"),real,0"; done
} >"$WORK/plant.csv"
{
    echo "name,type,value"
    for ((n = 1; n <= POINTS; n++)); do echo "$(twin "$n"),real,0"; done
} >"$WORK/twins.csv"
{
    printf 'broker = mqtt://127.0.0.1:%s\nnode = bench\nqos = 1\nretain = true\n' "$PORT"
    printf 'queue = %s\nrefresh = 0\n' $((POINTS + PACED))
    # Every point by one pattern, matched against the plant's own tag file.
    printf 'tags = %s\npublish = Bench*\n' "$(winepath -w "$WORK/plant.csv" 2>/dev/null)"
} >"$WORK/bridge.conf"
sim_start "$BIN" "$WORK/plant.csv" --change-times "$WORK/changes" ||
    fail "the simulator did not start"

# ---- the bare publisher: QoS 1 publications ----------------------------------

sub_start "$WORK/bare" 'vesk-bench/bare/#' "$POINTS"
"$VESK_WINE_RUN" "$WINEPREFIX" "$BIN/mqtt-publisher-bench.exe" "$PORT" "$POINTS" \
    >"$WORK/bare.out" 2>&1 || fail "mqtt-publisher-bench: $(cat "$WORK/bare.out")"
sub_wait

# ---- the same changes to the peer and to the bridge --------------------------

# Prints each message on TOPIC as "receive-time topic payload" into FILE
# until killed.
sub_all() { # FILE TOPIC
    mosquitto_sub -h 127.0.0.1 -p "$PORT" -q 1 -t "$2" -W 300 -F '%U %t %p' >"$1" 2>&1 &
    SUB_PID=$!
    sleep 0.3
}
sub_end() {
    kill "$SUB_PID" 2>/dev/null
    wait "$SUB_PID" 2>/dev/null
    SUB_PID=
}
# Every point of PREFIX (Bench or Twin) set to VALUE as fast as the
# simulator takes the lines; waits for each in FILE.
burst() { # FILE PREFIX VALUE
    local n
    for ((n = 1; n <= POINTS; n++)); do printf 'set %s%05d %s\n' "$2" "$n" "$3"; done >"$WORK/burst.txt"
    sim_send "$(cat "$WORK/burst.txt")"
    wait_lines "$1" "\"value\":$3," "$POINTS" || fail "the changes of a burst did not arrive"
    sim_send "echo burst-done"
    sim_wait_new '^burst-done' || fail "the simulator did not finish a burst"
}

# The bridge. Wine itself, not a wrapper script, so that the process killed
# at the end is the bridge.
sub_all "$WORK/bridge" 'vesk/bench/+'
BRIDGE_SUB_PID=$SUB_PID
(exec wine "$BIN/vesk-mqtt.exe" --config "$(winepath -w "$WORK/bridge.conf" 2>/dev/null)" \
    >"$WORK/bridge.log" 2>&1) &
BRIDGE_PID=$!
wait_lines "$WORK/bridge" '"value":0,' "$POINTS" || fail "the bridge's first publication did not arrive"

# The peer on the twins, until its standard input ends: started last, so
# that no other process holds the write end of its standard input.
sub_all "$WORK/peer" 'vesk-bench/peer/+'
mkfifo "$WORK/peer.in"
(exec wine "$BIN/mqtt-peer-publisher.exe" "$PORT" vesk-bench/peer "$WORK/twins.csv" \
    <"$WORK/peer.in" >"$WORK/peer.out" 2>&1) &
PEER_PID=$!
exec {PEER_FD}>"$WORK/peer.in"
wait_lines "$WORK/peer" '"value":0,' "$POINTS" || fail "the peer's first publication did not arrive"

# The rate: bursts taking turns, each to one of them while the other idles.
burst "$WORK/peer" Twin 1
burst "$WORK/bridge" Bench 1
burst "$WORK/peer" Twin 2
burst "$WORK/bridge" Bench 2

# The latency: changes taking turns one every 5 ms, a point of the
# bridge's, 2.5 ms later its twin.
for ((n = 1; n <= PACED; n++)); do
    sim_send "set $(name "$n") 3"
    sleep 0.0025
    sim_send "set $(twin "$n") 3"
    sleep 0.0025
done
wait_lines "$WORK/bridge" '"value":3,' "$PACED" || fail "the bridge's paced changes did not arrive"
wait_lines "$WORK/peer" '"value":3,' "$PACED" || fail "the peer's paced changes did not arrive"
exec {PEER_FD}>&-
wait "$PEER_PID" || fail "mqtt-peer-publisher: $(cat "$WORK/peer.out")"
PEER_PID=
sub_end
SUB_PID=$BRIDGE_SUB_PID
BRIDGE_SUB_PID=
sub_end
sim_send "echo all-done"
sim_wait_new '^all-done' || fail "the simulator did not finish"

# ---- the figures -------------------------------------------------------------

python3 - "$WORK" "$POINTS" "$PACED" <<'EOF'
import json, statistics, sys

work, points, paced = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def lines(name):
    out = []
    with open(f"{work}/{name}") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) == 3:
                out.append((float(parts[0]), parts[1], parts[2]))
    return out

def values(name):
    """(receive time, point, value) of each point message in NAME."""
    out = []
    for t, topic, payload in lines(name):
        try:
            o = json.loads(payload)
        except ValueError:
            continue
        if isinstance(o, dict) and "value" in o:
            out.append((t, topic.rsplit("/", 1)[-1], o["value"]))
    return out

def rate(count, first, last):
    return count / (last - first) if last > first else float("inf")

def quantiles(latencies):
    s = sorted(latencies)
    return statistics.median(s), s[min(len(s) - 1, int(0.99 * len(s)))]

# The simulator's stamps, in the order of the sets: four bursts taking
# turns (the peer's, the bridge's, the peer's, the bridge's), then the paced
# changes of both, taking turns.
stamps = []
with open(f"{work}/changes") as f:
    for line in f:
        us, tag = line.split()
        stamps.append((int(us) / 1e6, tag))
expected = 4 * points + 2 * paced
if len(stamps) != expected:
    sys.exit(f"mqtt-bench: {len(stamps)} changes stamped, {expected} sets sent")
paced_stamps = dict((tag, t) for t, tag in stamps[4 * points:])

def changes(name, bursts):
    """Changes per second over the bursts (value, place among the four)."""
    received = values(name)
    seconds = 0
    for value, place in bursts:
        got = [t for t, _, v in received if v == value]
        if len(got) != points:
            sys.exit(f"mqtt-bench: {name}: {len(got)} of {points} changes of a burst")
        seconds += max(got) - stamps[place * points][0]
    return len(bursts) * points / seconds

def latency(name, value):
    late = [(t - paced_stamps[point]) * 1e3 for t, point, v in values(name) if v == value]
    if len(late) != paced:
        sys.exit(f"mqtt-bench: {name}: {len(late)} of {paced} paced changes")
    return quantiles(late)

first = [t for t, _, v in values("bridge") if v == 0]
first_rate = rate(len(first) - 1, first[0], first[-1])
bare = lines("bare")
bare_rate = rate(len(bare) - 1, bare[0][0], bare[-1][0])
bridge_changes = changes("bridge", [(1, 1), (2, 3)])
peer_changes = changes("peer", [(1, 0), (2, 2)])
bridge_latency, peer_latency = latency("bridge", 3), latency("peer", 3)

def row(what, figure, unit, peer_name, peer_figure, fmt):
    print(f"{what:<32} {figure:>10{fmt}} {unit:<3} {peer_name:<30} {peer_figure:>10{fmt}}"
          f" {figure / peer_figure:>7.2f}x")

peer = "bare VESK.dll + libmosquitto"
print(f"vesk-mqtt against its peers under Wine on one mosquitto broker, {points} points, QoS 1")
print(f"{'':<32} {'bridge':>10} {'':<3} {'peer':<30} {'':>10} {'ratio':>7}")
row("updates/s (first publication)", first_rate, "/s", "bare libmosquitto", bare_rate, ".0f")
row("point changes/s to a subscriber", bridge_changes, "/s", peer, peer_changes, ".0f")
row("latency, median", bridge_latency[0], "ms", peer, peer_latency[0], ".3f")
row("latency, 99th percentile", bridge_latency[1], "ms", peer, peer_latency[1], ".3f")
print(f"changes/s over two bursts of {points} each; latency: {paced} changes each,"
      " the two taking turns one every 5 ms")
EOF
cat "$WORK/bare.out" "$WORK/peer.out"
