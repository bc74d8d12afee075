#!/usr/bin/env bash
# This file contains the test of vesk-mqtt.exe as a Sparkplug B edge node
# (payload = sparkplug) between the runtime simulator under Wine and
# Debian's mosquitto on free loopback ports, its messages decoded by the npm
# registry's sparkplug-payload (tests/sparkplug/stream.js): NBIRTH and
# DBIRTH of the plant with Pump1 = 12.5, NBIRTH before any data and seq
# without gaps, a change in DDATA by alias, a rebirth after an NCMD, a DCMD
# write in the simulator's event log exactly once and a refused one not,
# DDEATH and DBIRTH at the runtime's down and up, the NDEATH's bdSeq after
# kill -9 the NBIRTH's, NDEATH at a clean stop (Ctrl-C), births that wait
# for primary_host's STATE online and come again when it is back (over
# MQTT 5); then two brokers joined by
# mosquitto's own bridging into one namespace, the bridge on the second once
# the first is killed, and with the JSON topics no change lost in the move.
#
#   sparkplug_bridge_test.sh BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR
set -uo pipefail

BIN=$1
# shellcheck source=/dev/null
source "$4/tests/win32/checks.sh"
checks_start sparkplug "$@"
export WINEDEBUG=-all
STREAM=$SRC/tests/sparkplug/stream.js
CODEC=$SRC/tests/sparkplug/node_modules/sparkplug-payload

for tool in mosquitto mosquitto_sub mosquitto_pub python3 node; do
    if ! command -v "$tool" >/dev/null; then
        echo "sparkplug_bridge_test: $tool is missing (Debian packages mosquitto, mosquitto-clients, nodejs)" >&2
        exit 1
    fi
done
if [[ ! -d $CODEC ]]; then
    echo "sparkplug_bridge_test: no tests/sparkplug/node_modules (npm ci there)" >&2
    exit 1
fi

PIDS=()
BRIDGE_PID=
BROKER_A=
cleanup() {
    [[ -n $BRIDGE_PID ]] && kill "$BRIDGE_PID" 2>/dev/null
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    sim_cleanup
    checks_kill_leftovers
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
PORT_B=$(free_port)

# Starts a broker on PORT, with the configuration lines EXTRA; its pid in
# LAST_BROKER. Started by root, it stays root (`user root`): switched to the
# `mosquitto` user, Debian's build refuses every connection through its TCP
# wrappers on a fresh minbase system.
broker_start() { # NAME PORT [EXTRA]
    printf 'user root\nallow_anonymous true\nlistener %s 127.0.0.1\n%s\n' "$2" "${3:-}" >"$WORK/$1.conf"
    mosquitto -c "$WORK/$1.conf" >>"$WORK/$1.log" 2>&1 &
    LAST_BROKER=$!
    PIDS+=("$LAST_BROKER")
    local tries=50
    while ((tries-- > 0)); do
        mosquitto_pub -h 127.0.0.1 -p "$2" -t vesk-test/ping -m x 2>/dev/null && return 0
        sleep 0.1
    done
    echo "sparkplug_bridge_test: the broker $1 did not start" >&2
    cat "$WORK/$1.log" >&2
    return 1
}

# What the broker on PORT sends of the namespace, one message a line: the
# topic and the payload in hex.
subscribe() { # FILE SECONDS [PORT]
    mosquitto_sub -h 127.0.0.1 -p "${3:-$PORT}" -t 'spBv1.0/#' -F '%t %x' -q 1 -W "$2" >"$1" 2>&1 &
    PIDS+=($!)
    sleep 0.3
}
# Waits until `node stream.js FILE CHECK...` holds; shows why not if it
# never does.
wait_stream() { # FILE CHECK...
    local tries=200
    while ((tries-- > 0)); do
        node "$STREAM" "$@" >/dev/null 2>&1 && return 0
        sleep 0.15
    done
    node "$STREAM" "$@" >&2
    return 1
}
wait_log() { # PATTERN
    local tries=200
    while ((tries-- > 0)); do
        grep -q -- "$1" "$WORK/bridge.log" && return 0
        sleep 0.1
    done
    sed 's/^/    /' "$WORK/bridge.log" >&2
    return 1
}
events_matching() { sim_events | grep -Ec -- "$1"; }

windows_path() { winepath -w "$1" 2>/dev/null; }
bridge_start() { # CONFIG
    (exec wine "$BIN/vesk-mqtt.exe" --config "$(windows_path "$1")" >>"$WORK/bridge.log" 2>&1) &
    BRIDGE_PID=$!
}
bridge_kill() {
    kill -9 "$BRIDGE_PID" 2>/dev/null
    wait "$BRIDGE_PID" 2>/dev/null
    BRIDGE_PID=
}
# A command (the payload as JSON) encoded by sparkplug-payload, published
# to TOPIC.
send_command() { # TOPIC JSON
    node -e "const c = require(process.argv[1]).get('spBv1.0');
             process.stdout.write(Buffer.from(c.encodePayload(JSON.parse(process.argv[2]))));" \
        "$CODEC" "$2" >"$WORK/command.bin"
    mosquitto_pub -h 127.0.0.1 -p "$PORT" -t "$1" -f "$WORK/command.bin" -q 1
}

printf '%s\n' "broker = mqtt://127.0.0.1:$PORT" "payload = sparkplug" "group = Plant1" \
    "node = hmi1" "publish = Pump1, Motor1Run, BatchCount, Status" "writable = Motor1Run" \
    "qos = 1" >"$WORK/bridge.conf"

broker_start a "$PORT" || exit 1
BROKER_A=$LAST_BROKER
sim_start "$BIN" "$SRC/examples/plant.csv" || exit 1

# ---- the births -----------------------------------------------------------------
S=$WORK/session
subscribe "$S" 150
bridge_start "$WORK/bridge.conf"
check "NBIRTH on spBv1.0/Plant1/NBIRTH/hmi1" wait_stream "$S" count NBIRTH 1
check "DBIRTH on spBv1.0/Plant1/DBIRTH/hmi1/runtime with Pump1 = 12.5" \
    wait_stream "$S" metric DBIRTH Pump1 12.5
check "the topics" grep -q '^spBv1.0/Plant1/DBIRTH/hmi1/runtime ' "$S"
check "NBIRTH carries bdSeq 0" node "$STREAM" "$S" metric NBIRTH bdSeq 0
check "NBIRTH carries the rebirth control" node "$STREAM" "$S" metric NBIRTH "Node Control/Rebirth" false
check "DBIRTH: Motor1Run, a UInt8, is 1" node "$STREAM" "$S" metric DBIRTH Motor1Run 1
check "DBIRTH: Status, the message" node "$STREAM" "$S" metric DBIRTH Status '"Running normally"'
mosquitto_sub -h 127.0.0.1 -p "$PORT" -t 'spBv1.0/#' --retained-only -W 1 >"$WORK/retained" 2>/dev/null
check "nothing is retained" test ! -s "$WORK/retained"

# ---- a change: DDATA by alias -------------------------------------------------------
sim_send "set Pump1 18.25"
check "a change in DDATA" wait_stream "$S" metric DDATA Pump1 18.25

# ---- NCMD rebirth ---------------------------------------------------------------------
send_command spBv1.0/Plant1/NCMD/hmi1 \
    '{"metrics":[{"name":"Node Control/Rebirth","type":"Boolean","value":true}]}'
check "a rebirth after the NCMD" wait_stream "$S" count NBIRTH 2
check "the rebirth's DBIRTH has the value as it is" wait_stream "$S" metric DBIRTH Pump1 18.25

# ---- DCMD writes ------------------------------------------------------------------------
before=$(events_matching '"command":"SetDiscrete"')
send_command spBv1.0/Plant1/DCMD/hmi1/runtime \
    '{"metrics":[{"name":"Motor1Run","type":"Boolean","value":false}]}'
check "the DCMD's processed result in DDATA" wait_stream "$S" metric DDATA Motor1Run 0
check "the DCMD write in the event log exactly once" \
    test "$(events_matching '"command":"SetDiscrete"')" -eq $((before + 1))
count_before=$(sim_events | wc -l)
send_command spBv1.0/Plant1/DCMD/hmi1/runtime '{"metrics":[{"name":"Pump1","type":"Double","value":3.5}]}'
check "a write to a point not writable is refused and logged" \
    wait_log 'refused a write of Pump1: the point is not writable'
check "the refused write is not in the event log" test "$(sim_events | wc -l)" -eq "$count_before"

# ---- the runtime down and up -------------------------------------------------------------
sim_send down
check "DDEATH when the runtime goes down" wait_stream "$S" count DDEATH 1
sim_send up
check "a DBIRTH when it is back" wait_stream "$S" count DBIRTH 3

# ---- the session rules over all of it ------------------------------------------------------
check "NBIRTH before any data, DBIRTH before device data" node "$STREAM" "$S" order
check "seq without gaps" node "$STREAM" "$S" seq

# ---- kill -9: the will ------------------------------------------------------------------------
bridge_kill
check "the NDEATH after kill -9 has the NBIRTH's bdSeq" wait_stream "$S" bdseq
bridge_start "$WORK/bridge.conf"
check "the next start's NBIRTH" wait_stream "$S" count NBIRTH 3
check "seq without gaps across the restart" node "$STREAM" "$S" seq

# ---- a clean stop (Ctrl-C): NDEATH, then the disconnect ------------------------------------
deaths=$(grep -c '/NDEATH/' "$S")
kill -INT "$BRIDGE_PID"
# Each wait here is bounded: a bridge that does not stop fails the check and
# is killed, and the rest of the test goes on.
stopped=0
for _ in $(seq 150); do
    kill -0 "$BRIDGE_PID" 2>/dev/null || { stopped=1; break; }
    sleep 0.1
done
check "Ctrl-C stops the bridge" test "$stopped" -eq 1
((stopped)) || kill -9 "$BRIDGE_PID" 2>/dev/null
wait "$BRIDGE_PID" 2>/dev/null
BRIDGE_PID=
check "a clean stop says so" wait_log 'vesk-mqtt: stopped'
check "and publishes NDEATH" wait_stream "$S" count NDEATH $((deaths + 1))
check "with the NBIRTH's bdSeq" node "$STREAM" "$S" bdseq

# ---- primary_host: births wait for its STATE online, and come again ------------------------
state() { # online|offline
    local online=false
    [[ $1 == online ]] && online=true
    mosquitto_pub -h 127.0.0.1 -p "$PORT" -t spBv1.0/STATE/scada1 -q 1 -r \
        -m "{\"online\":$online,\"timestamp\":$(date +%s%3N)}"
}
cp "$WORK/bridge.conf" "$WORK/primary.conf"
# ... over MQTT 5.
printf '%s\n' "primary_host = scada1" "protocol = 5" >>"$WORK/primary.conf"
P=$WORK/primary
subscribe "$P" 60
: >"$WORK/bridge.log"
bridge_start "$WORK/primary.conf"
check "the bridge waits for the primary host" wait_log 'waiting for the primary host scada1'
sleep 1
check "no births while the host is not online" test "$(grep -c '/NBIRTH/' "$P")" -eq 0
state online
check "births once the host is online" wait_stream "$P" metric DBIRTH Pump1 18.25
state offline
sleep 0.5
state online
check "a rebirth when the host is back online" wait_stream "$P" count NBIRTH 2
check "seq without gaps over the rebirths" node "$STREAM" "$P" seq
bridge_kill
mosquitto_pub -h 127.0.0.1 -p "$PORT" -t spBv1.0/STATE/scada1 -r -n

# ---- two brokers joined by mosquitto's bridging ---------------------------------------------
# b forwards the namespace both ways with a; the edge node lists a first.
broker_start b "$PORT_B" "connection to-a
address 127.0.0.1:$PORT
topic spBv1.0/# both 1
cleansession true
restart_timeout 1" || exit 1
printf '%s\n' "broker = mqtt://127.0.0.1:$PORT" "broker = mqtt://127.0.0.1:$PORT_B" \
    "payload = sparkplug" "group = Plant1" "node = hmi1" \
    "publish = Pump1, Motor1Run, BatchCount, Status" "qos = 1" >"$WORK/two.conf"
sleep 1
B=$WORK/on-b
subscribe "$B" 120 "$PORT_B"
: >"$WORK/bridge.log"
bridge_start "$WORK/two.conf"
check "a subscriber on the second broker sees the first's births" wait_stream "$B" metric DBIRTH Pump1 18.25
check "the bridge is on the first" wait_log 'connecting to broker 1 of 2'
sim_send "set Pump1 21.5"
check "and its data" wait_stream "$B" metric DDATA Pump1 21.5
kill -9 "$BROKER_A"
check "the first killed, the bridge moves to the second" wait_log 'connecting to broker 2 of 2'
check "with births on it" wait_stream "$B" count NBIRTH 2
sim_send "set Pump1 22.5"
check "and data on it" wait_stream "$B" metric DDATA Pump1 22.5
check "seq without gaps on the second broker" node "$STREAM" "$B" seq
bridge_kill

# ---- the JSON topics over two brokers: nothing lost in the move --------------------------
# A third broker c takes a's place first; the changes made once c is killed,
# some of them sent to it before the bridge sees it gone, all reach b's
# subscriber, in order.
PORT_C=$(free_port)
broker_start c "$PORT_C" || exit 1
BROKER_C=$LAST_BROKER
printf '%s\n' "broker = mqtt://127.0.0.1:$PORT_C" "broker = mqtt://127.0.0.1:$PORT_B" \
    "node = test" "publish = Tank1Level" "qos = 1" "retain = false" "queue = 100" >"$WORK/json.conf"
mosquitto_sub -h 127.0.0.1 -p "$PORT_B" -t 'vesk/test/#' -v -q 1 -W 90 >"$WORK/json-on-b" 2>&1 &
PIDS+=($!)
sleep 0.3
: >"$WORK/bridge.log"
bridge_start "$WORK/json.conf"
check "the JSON bridge is on the first broker" wait_log 'connected to the broker'
kill -9 "$BROKER_C"
for v in 1 2 3 4 5; do
    sim_send "set Tank1Level 4$v.5"
    sleep 0.2
done
check "the bridge moves to the second" wait_log 'connecting to broker 2 of 2'
wait_json() {
    local tries=200
    while ((tries-- > 0)); do
        grep -q '^vesk/test/Tank1Level {"value":45.5,' "$WORK/json-on-b" && return 0
        sleep 0.15
    done
    sed 's/^/    /' "$WORK/json-on-b" >&2
    return 1
}
check "the changes made during the move reach the second broker" wait_json
got=$(grep -Eo '^vesk/test/Tank1Level \{"value":4[1-5].5' "$WORK/json-on-b" | grep -Eo '4[1-5].5' |
    uniq | tr '\n' ' ')
check "every one, in order ($got)" test "$got" = "41.5 42.5 43.5 44.5 45.5 "
bridge_kill

checks_end
