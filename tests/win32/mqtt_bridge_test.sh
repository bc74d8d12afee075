#!/usr/bin/env bash
# This file contains the test of vesk-mqtt.exe between the runtime simulator
# under Wine and Debian's mosquitto broker, started here on a free loopback
# port, with mosquitto_sub and mosquitto_pub as the far end: the points and
# the retained state on start, a change published, a write from the broker
# reaching the simulator exactly once, refused writes, the runtime going down
# and coming back, the broker restarting with the changes of the meantime
# delivered in order; what a set may be (JSON with an id, a time, UTF-8, an
# MQTT 5 response topic and correlation data) and the sets refused for their
# age; messages posted by a foreign program; a flood of 10,000 sets, each
# answered; MQTT 3.1.1 by protocol = 3.1.1; a second client of the same
# client_id named in the log; a retained set and a set sent while the bridge
# was away never applied; and the last will when the bridge is killed. Then the
# same over TLS, with a throwaway CA and a certificate for 127.0.0.1 made
# here: points published and a write taken; a broker whose certificate does
# not check out (another CA, another name) refused, with the reason logged
# and nothing published; a CA file that cannot be used stops the start.
#
#   mqtt_bridge_test.sh BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR
# shellcheck disable=SC2016  # the "$state" in the patterns is the topic's own
set -uo pipefail

BIN=$1
# shellcheck source=/dev/null
source "$4/tests/win32/checks.sh"
checks_start mqtt "$@"
export WINEDEBUG=-all

for tool in mosquitto mosquitto_sub mosquitto_pub python3 openssl; do
    if ! command -v "$tool" >/dev/null; then
        echo "mqtt_bridge_test: $tool is missing (Debian packages mosquitto, mosquitto-clients, openssl)" >&2
        exit 1
    fi
done

BROKER_PID=
BRIDGE_PID=
cleanup() {
    [[ -n $BRIDGE_PID ]] && kill "$BRIDGE_PID" 2>/dev/null
    [[ -n $BROKER_PID ]] && kill "$BROKER_PID" 2>/dev/null
    sim_cleanup
    checks_kill_leftovers
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
TLS_PORT=$(free_port)

# A throwaway CA, the broker's certificate for 127.0.0.1 signed by it, and a
# second CA that signed nothing of the broker's.
make_ca() { # NAME
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=vesk test $1" -keyout "$WORK/$1.key" -out "$WORK/$1.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        2>/dev/null
}
printf 'subjectAltName = IP:127.0.0.1\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n' \
    >"$WORK/server.ext"
make_certificates() {
    make_ca ca && make_ca other-ca &&
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
            -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null &&
        openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" \
            -CAcreateserial -days 2 -extfile "$WORK/server.ext" -out "$WORK/server.pem" 2>/dev/null
}
if ! make_certificates; then
    echo "mqtt_bridge_test: cannot make the test's certificates" >&2
    exit 1
fi

# One broker: plain TCP on PORT, TLS on TLS_PORT. Started by root it
# stays root, to read the certificates in the test's private folder. It
# keeps its sessions across a restart, so a subscriber of the test misses
# nothing that the bridge sends before the subscriber is back.
mkdir -p "$WORK/broker-db"
cat >"$WORK/broker.conf" <<EOF
user root
allow_anonymous true
persistence true
persistence_location $WORK/broker-db/
# The flood of sets below queues more for one client than the broker's
# default of 1000, which it would drop before the bridge saw them.
max_queued_messages 20000
listener $PORT 127.0.0.1
listener $TLS_PORT 127.0.0.1
cafile $WORK/ca.pem
certfile $WORK/server.pem
keyfile $WORK/server.key
EOF

broker_start() {
    mosquitto -c "$WORK/broker.conf" >>"$WORK/broker.log" 2>&1 &
    BROKER_PID=$!
    local tries=50
    while ((tries-- > 0)); do
        mosquitto_pub -h 127.0.0.1 -p "$PORT" -t vesk-test/ping -m x 2>/dev/null && return 0
        sleep 0.1
    done
    echo "mqtt_bridge_test: the broker did not start" >&2
    cat "$WORK/broker.log" >&2
    return 1
}
broker_stop() {
    kill "$BROKER_PID" 2>/dev/null
    wait "$BROKER_PID" 2>/dev/null
    BROKER_PID=
}

# Collects what the broker sends on vesk/test/# into FILE for SECONDS, in the
# background; `wait_lines FILE REGEX N` waits until N lines match.
subscribe() { # FILE SECONDS [TOPIC]
    mosquitto_sub -h 127.0.0.1 -p "$PORT" -t "${3:-vesk/test/#}" -v -q 1 -W "$2" >"$1" 2>&1 &
    sleep 0.3
}
wait_lines() {
    local file=$1 pattern=$2 want=${3:-1} tries=300 n
    while ((tries-- > 0)); do
        n=$(grep -Ec -- "$pattern" "$file" 2>/dev/null)
        ((${n:-0} >= want)) && return 0
        sleep 0.1
    done
    echo "  waited for $want line(s) matching '$pattern' in:" >&2
    sed 's/^/    /' "$file" >&2
    return 1
}
events_matching() { sim_events | grep -Ec -- "$1"; }

windows_path() { winepath -w "$1" 2>/dev/null; }
# Each bridge logs to standard error, caught in LOG, and with --log to
# LOG.file.
bridge_start() { # [CONFIG [LOG]]
    local config=${1:-$WORK/bridge.conf} log=${2:-$WORK/bridge.log}
    (exec wine "$BIN/vesk-mqtt.exe" --config "$(windows_path "$config")" \
        --log "$(windows_path "$log.file")" >>"$log" 2>&1) &
    BRIDGE_PID=$!
}
# The start of each line of the bridge's log: its UTC time.
LOGLINE='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z vesk-mqtt: '

bridge_stop() {
    kill "$BRIDGE_PID" 2>/dev/null
    wait "$BRIDGE_PID" 2>/dev/null
    BRIDGE_PID=
}

# The simulator's own tag file, less BatchCount, which comes with the
# runtime's recovery below.
grep -v '^BatchCount,' "$SRC/examples/plant.csv" >"$WORK/tags.csv"
cat >"$WORK/bridge.conf" <<EOF
# the bridge of the test
broker = mqtt://127.0.0.1:$PORT
node = test
# Two of the points by pattern, matched against the tag file.
tags = $(windows_path "$WORK/tags.csv")
publish = Pump1, Tank1*, Motor?Run, Status, Valve9*, Batch*
writable = Pump1.HiLimit, Status
qos = 1
retain = true
queue = 6
EOF

broker_start || exit 1
# The runtime's plant, with a tag whose type has no fields.
{ cat "$SRC/examples/plant.csv"; printf 'Odd,200,0\n'; } >"$WORK/plant.csv"
sim_start "$BIN" "$WORK/plant.csv" || exit 1

# ---- start: every point and the state, retained ----------------------------
subscribe "$WORK/start" 30
bridge_start
check "state online" wait_lines "$WORK/start" '^vesk/test/\$state online$'
check "Pump1 published" wait_lines "$WORK/start" '^vesk/test/Pump1 \{"value":12.5,"type":"real","quality":192,"time":"2026-01-05T08:00:00.000Z","session":[0-9]+,"seq":[0-9]+\}$'
check "Motor1Run published" wait_lines "$WORK/start" '^vesk/test/Motor1Run \{"value":1,"type":"discrete"'
check "Status published" wait_lines "$WORK/start" '^vesk/test/Status \{"value":"Running normally","type":"message"'
check "patterns publish the tags they match" wait_lines "$WORK/bridge.log" "${LOGLINE}publishing 4 points"
check "a pattern that matches no tag is logged" grep -Eq "${LOGLINE}publish Valve9\\* matches no tag of " "$WORK/bridge.log"
check "it speaks MQTT 5 with a clean start" grep -q ' as vesk-test (p5, c1, ' "$WORK/broker.log"
check "--log FILE takes the same timestamped lines" grep -Eq "${LOGLINE}connected to the broker \\(MQTT 5\\)$" "$WORK/bridge.log.file"
mosquitto_sub -h 127.0.0.1 -p "$PORT" -t 'vesk/test/Tank1Level' -v -C 1 -W 5 >"$WORK/retained" 2>&1
check "a late subscriber gets the retained value" grep -q '"value":63.2' "$WORK/retained"

# ---- a change --------------------------------------------------------------
sim_send "set Pump1 18.25"
check "a change is published" wait_lines "$WORK/start" '^vesk/test/Pump1 \{"value":18.25,'

# ---- writes from the broker ------------------------------------------------
before=$(events_matching '"command":"SetFieldReal"')
mosquitto_pub -h 127.0.0.1 -p "$PORT" -t vesk/test/Pump1.HiLimit/set -m 42.5 -q 1
check "the write is answered" wait_lines "$WORK/start" '^vesk/test/Pump1.HiLimit/set/result \{"point":"Pump1.HiLimit","ok":true,"processed":true\}$'
check "the write reached the runtime once" \
    test "$(events_matching '"command":"SetFieldReal".*"value":42.5')" -eq $((before + 1))

count_before=$(sim_events | wc -l)
mosquitto_pub -h 127.0.0.1 -p "$PORT" -t vesk/test/Pump1/set -m 1 -q 1
check "a point not listed as writable is refused" wait_lines "$WORK/start" '^vesk/test/Pump1/set/result \{"point":"Pump1","ok":false,"error":"the point is not writable"\}$'
mosquitto_pub -h 127.0.0.1 -p "$PORT" -t vesk/test/Pump1.HiLimit/set -m warm -q 1
check "a value that does not parse is refused" wait_lines "$WORK/start" '"ok":false,"error":"the value does not parse as A \(8-byte real\): not a finite number: warm"'
head -c 5000 /dev/zero | tr '\0' '7' >"$WORK/big"
mosquitto_pub -h 127.0.0.1 -p "$PORT" -t vesk/test/Status/set -f "$WORK/big" -q 1
check "an oversized message is refused" wait_lines "$WORK/start" '^vesk/test/Status/set/result \{"point":"Status","ok":false,"error":"the message is too large"\}$'
check "no refused write reached the runtime" test "$(sim_events | wc -l)" -eq "$count_before"
check "the refusals are logged" grep -q 'refused a set of Pump1: the point is not writable' "$WORK/bridge.log"

# ---- the runtime goes down and comes back, the tag file with a new tag ------
sim_send down
check "state runtime-down" wait_lines "$WORK/start" '^vesk/test/\$state runtime-down$'
grep '^BatchCount,' "$SRC/examples/plant.csv" >>"$WORK/tags.csv"
sim_send up
check "state online again" wait_lines "$WORK/start" '^vesk/test/\$state online$' 2
check "points published again after the recovery" wait_lines "$WORK/start" '^vesk/test/Motor1Run ' 2
check "a tag new in the tag file is published after the recovery" wait_lines "$WORK/start" '^vesk/test/BatchCount \{"value":42,"type":"integer"'
check "and logged" grep -Eq "${LOGLINE}the tags file .* gave 1 new points to publish" "$WORK/bridge.log"

# ---- the broker restarts: the changes meanwhile arrive, in order ------------
# A subscriber with a session of its own that outlives the restarts; -R
# leaves out the retained copies a resubscription brings.
mosquitto_sub -h 127.0.0.1 -p "$PORT" -t 'vesk/test/#' -v -q 1 -c -i vesk-test-outage -R -W 90 \
    >"$WORK/outage" 2>&1 &
OUTAGE_SUB=$!
sleep 0.3
# Stops the broker, sets Tank1Level to D1.5, D2.5 ... DN.5 while it is away,
# and starts it again.
outage() { # D N
    local v
    broker_stop
    sleep 0.5
    for ((v = 1; v <= $2; v++)); do
        sim_send "set Tank1Level $1$v.5"
        sleep 0.2
    done
    broker_start || exit 1
}
# The first N values D?.5 of Tank1Level the subscriber received, in order.
outage_values() { # D N
    grep -Eo "^vesk/test/Tank1Level \{\"value\":$1[1-9].5" "$WORK/outage" | grep -Eo "$1[1-9].5" |
        head -"$2" | tr '\n' ' '
}
outage 7 5
check "every change of the meantime is delivered" wait_lines "$WORK/outage" '^vesk/test/Tank1Level \{"value":75.5,' 1
got=$(outage_values 7 5)
check "the changes of the meantime in order ($got)" test "$got" = "71.5 72.5 73.5 74.5 75.5 "
check "state online after the broker came back" wait_lines "$WORK/outage" '^vesk/test/\$state online$'

# ---- a longer outage: the queue of 6 keeps the newest changes ---------------
# (after them, the republication of every point on reconnecting)
outage 8 9
check "the newest change of the outage is delivered" wait_lines "$WORK/outage" '^vesk/test/Tank1Level \{"value":89.5,' 1
got=$(outage_values 8 6)
check "the queue kept the newest six, in order ($got)" test "$got" = "84.5 85.5 86.5 87.5 88.5 89.5 "
check "the dropped changes are logged" grep -Eq "${LOGLINE}3 of the oldest changes were dropped while the broker was away \\(queue = 6\\)" "$WORK/bridge.log"
kill "$OUTAGE_SUB" 2>/dev/null
wait "$OUTAGE_SUB" 2>/dev/null

# ---- what a set may be, and when it is refused ---------------------------------
# Results go to a point's result topic, or to the MQTT 5 response topic of
# the set with its correlation data (%D: empty when there is none).
mosquitto_sub -h 127.0.0.1 -p "$PORT" -V 5 -q 1 -W 120 -F '%t %D %p' -t 'vesk/test/+/set/result' \
    -t 'vesk-test/reply/#' -t vesk/test/Status >"$WORK/sets" 2>&1 &
SETS_SUB=$!
sleep 0.3
now_ms=$(date +%s%3N)
# what | point | payload | options of mosquitto_pub | the result's line | what the
# simulator logs of the write | how many such writes
set_cases=(
    'JSON with an id|Pump1.HiLimit|{"value": 44.5, "id": "j1"}||^vesk/test/Pump1.HiLimit/set/result +\{"point":"Pump1.HiLimit","id":"j1","ok":true,"processed":true\}$|"value":44.5,|1'
    "a fresh ts|Pump1.HiLimit|{\"value\":45.5,\"id\":2,\"ts\":$now_ms}||^vesk/test/Pump1.HiLimit/set/result +\\{\"point\":\"Pump1.HiLimit\",\"id\":2,\"ok\":true,\"processed\":true\\}\$|\"value\":45.5,|1"
    'a ts older than set_max_age|Pump1.HiLimit|{"value":46.5,"id":"old","ts":1000}||^vesk/test/Pump1.HiLimit/set/result +\{"point":"Pump1.HiLimit","id":"old","ok":false,"error":"the set is older than set_max_age \(10 s\)"\}$|"value":46.5,|0'
    'a ts in a future no clock is behind|Pump1.HiLimit|{"value":46.75,"id":"ahead","ts":99999999999999}||"id":"ahead","ok":true,"processed":true|"value":46.75,|1'
    'an MQTT 5 response topic and correlation data|Pump1.HiLimit|47.5|-V 5 -D publish response-topic vesk-test/reply/one -D publish correlation-data req-47|^vesk-test/reply/one req-47 \{"point":"Pump1.HiLimit","ok":true,"processed":true\}$|"value":47.5,|1'
    'UTF-8 text, into the code page|Status|{"value":"café au lait","id":"u"}||^vesk/test/Status/set/result +\{"point":"Status","id":"u","ok":true,"processed":true\}$|"tag":"Status"|1'
    'invalid UTF-8|Status|caf\xe9||^vesk/test/Status/set/result +\{"point":"Status","ok":false,"error":"the message is not valid UTF-8"\}$|"tag":"Status"|0'
)
for entry in "${set_cases[@]}"; do
    IFS='|' read -r what point payload options result event want <<<"$entry"
    read -ra pub_options <<<"$options"
    before=$(events_matching "$event")
    mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 "${pub_options[@]}" -t "vesk/test/$point/set" \
        -m "$(printf '%b' "$payload")"
    check "set, $what: answered" wait_lines "$WORK/sets" "$result"
    check "set, $what: $want write(s)" test "$(events_matching "$event")" -eq $((before + want))
done
check "a set with a response topic is answered there alone" \
    bash -c "! grep -Eq '^vesk/test/Pump1.HiLimit/set/result +\{\"point\":\"Pump1.HiLimit\",\"ok\"' '$WORK/sets'"
check "the text comes back as UTF-8" wait_lines "$WORK/sets" '^vesk/test/Status +\{"value":"caf(é|\\u00e9) au lait",'

# ---- messages posted by a foreign program ------------------------------------
# The private messages (WM_APP and on, with parameters that look like
# pointers), the runtime's registered ones, WM_TIMER with a procedure,
# WM_CLOSE and WM_QUIT: the bridge keeps running, fakes no outage and
# republishes nothing.
mosquitto_sub -h 127.0.0.1 -p "$PORT" -t 'vesk/test/$state' -t 'vesk/test/Motor1Run' -v -q 1 -R -W 60 \
    >"$WORK/posted" 2>&1 &
POSTED_SUB=$!
sleep 0.3
wine "$BIN/post-messages.exe" VeskMqttBridge >"$WORK/post-messages.out" 2>&1
check "the foreign program posted to the bridge's window" grep -q '^windows 1 posted [1-9]' "$WORK/post-messages.out"
mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk/test/Status/set -m '{"value":"after the posts","id":"posted"}'
check "after the posts: a set is still answered" wait_lines "$WORK/sets" '"id":"posted","ok":true,"processed":true'
check "after the posts: the bridge runs" kill -0 "$BRIDGE_PID"
kill "$POSTED_SUB" 2>/dev/null
wait "$POSTED_SUB" 2>/dev/null
check "after the posts: no state changed, nothing republished" test ! -s "$WORK/posted"
kill "$SETS_SUB" 2>/dev/null
wait "$SETS_SUB" 2>/dev/null

# ---- a flood of sets: every one answered ----------------------------------------
# 10,000 sets published at once, writes taken and writes refused; each has
# its result with its id, or the log counts the results it dropped.
flood_cases=(
    'taken|Pump1.HiLimit|"ok":true,"processed":true'
    'refused|Pump1|"ok":false,"error":"the point is not writable"'
)
for entry in "${flood_cases[@]}"; do
    IFS='|' read -r what point result <<<"$entry"
    mosquitto_sub -h 127.0.0.1 -p "$PORT" -q 1 -C 10000 -W 280 -t "vesk/test/$point/set/result" \
        >"$WORK/flood" 2>&1 &
    FLOOD_SUB=$!
    sleep 0.3
    seq 1 10000 | awk '{ printf "{\"value\":%d.25,\"id\":%d}\n", $1 % 1000, $1 }' |
        mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -l -t "vesk/test/$point/set"
    wait "$FLOOD_SUB" 2>/dev/null
    answered=$(grep -F "$result" "$WORK/flood" | grep -Eo '"id":[0-9]+' | sort -u | wc -l)
    dropped=$(grep -Eo 'vesk-mqtt: [0-9]+ results of sets were dropped' "$WORK/bridge.log" |
        grep -Eo '[0-9]+ results' | awk '{ n += $1 } END { print n + 0 }')
    echo "flood of 10,000 sets, $what: $answered answered, $dropped dropped and logged"
    check "flood, $what: each of the 10,000 answered or its drop logged" \
        test $((answered + dropped)) -eq 10000
done

# ---- protocol = 3.1.1 -----------------------------------------------------------
sed -e 's/^node = test$/node = test311/' "$WORK/bridge.conf" >"$WORK/bridge311.conf"
printf 'protocol = 3.1.1\n' >>"$WORK/bridge311.conf"
MAIN_BRIDGE_PID=$BRIDGE_PID
subscribe "$WORK/v311" 60 'vesk/test311/#'
bridge_start "$WORK/bridge311.conf" "$WORK/bridge311.log"
check "protocol = 3.1.1: connected so" wait_lines "$WORK/bridge311.log" "${LOGLINE}connected to the broker \\(MQTT 3.1.1\\)"
check "protocol = 3.1.1: a clean session" grep -q ' as vesk-test311 (p2, c1, ' "$WORK/broker.log"
check "protocol = 3.1.1: points published" wait_lines "$WORK/v311" '^vesk/test311/Pump1 \{"value":'
mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk/test311/Pump1.HiLimit/set -m '{"value":48.25,"id":"v311"}'
check "protocol = 3.1.1: a set answered" wait_lines "$WORK/v311" '^vesk/test311/Pump1.HiLimit/set/result \{"point":"Pump1.HiLimit","id":"v311","ok":true,"processed":true\}$'
bridge_stop

# ---- a field of a tag without fields, and a write the runtime refuses --------
# The field is left out of what is published and its set is answered, with
# no box to hang the bridge; a write the runtime hands back unprocessed is
# that set's result alone: no outage, nothing published again.
sed -e 's/^node = test$/node = testodd/' -e 's/^publish = .*/publish = Pump1, Odd.HiLimit/' \
    -e 's/^writable = .*/writable = Odd.HiLimit, Pump1.Name/' "$WORK/bridge.conf" >"$WORK/bridgeodd.conf"
subscribe "$WORK/odd" 60 'vesk/testodd/#'
bridge_start "$WORK/bridgeodd.conf" "$WORK/bridgeodd.log"
check "a field of a tag without fields: the bridge comes online" wait_lines "$WORK/odd" '^vesk/testodd/\$state online$'
check "a field of a tag without fields: the other points are published" wait_lines "$WORK/odd" '^vesk/testodd/Pump1 \{"value":'
check "a field of a tag without fields: not published" bash -c "! grep -q '^vesk/testodd/Odd.HiLimit ' '$WORK/odd'"
mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk/testodd/Odd.HiLimit/set -m '{"value":1,"id":"odd"}'
check "a field of a tag without fields: its set is refused" wait_lines "$WORK/odd" '^vesk/testodd/Odd.HiLimit/set/result \{"point":"Odd.HiLimit","id":"odd","ok":false,'
mosquitto_sub -h 127.0.0.1 -p "$PORT" -t 'vesk/testodd/$state' -t 'vesk/testodd/Pump1' -v -q 1 -R -W 30 \
    >"$WORK/odd-quiet" 2>&1 &
QUIET_SUB=$!
sleep 0.3
for n in 1 2 3; do
    mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk/testodd/Pump1.Name/set -m "{\"value\":\"renamed\",\"id\":\"name$n\"}"
done
check "a write the runtime refuses: answered not processed" wait_lines "$WORK/odd" '"point":"Pump1.Name","id":"name[0-9]","ok":true,"processed":false' 3
mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk/testodd/Odd.HiLimit/set -m '{"value":2,"id":"after"}'
check "a write the runtime refuses: the bridge goes on" wait_lines "$WORK/odd" '"id":"after","ok":false'
kill "$QUIET_SUB" 2>/dev/null
wait "$QUIET_SUB" 2>/dev/null
check "a write the runtime refuses: no outage, nothing published again" test ! -s "$WORK/odd-quiet"
bridge_stop

# ---- a second client with the bridge's client_id -------------------------------
# The broker ends the bridge's connection for the other's, with the reason in
# MQTT 5 or (as Debian's mosquitto does) without a word, soon after each
# reconnection: the log names the client_id either way (and the outages of
# the broker above never).
sed -e 's/^node = test$/node = twin/' "$WORK/bridge.conf" >"$WORK/twin.conf"
printf 'client_id = vesk-test\n' >>"$WORK/twin.conf"
twin="${LOGLINE}the broker went away: .*another client.* the same client_id vesk-test"
check "no second client of the client_id is named before there is one" \
    bash -c "! grep -Eq '$twin' '$WORK/bridge.log'"
bridge_start "$WORK/twin.conf" "$WORK/twin.log"
check "a second client of the client_id is named in the log" wait_lines "$WORK/bridge.log" "$twin"
bridge_stop
BRIDGE_PID=$MAIN_BRIDGE_PID

# ---- sets while the bridge is away: never applied --------------------------------
# A set sent while it was down is not kept for it (a clean start with a
# session that ends with the connection); a retained set, which the broker
# hands to it on subscribing, is answered refused.
bridge_stop
mosquitto_sub -h 127.0.0.1 -p "$PORT" -q 1 -W 60 -v -t 'vesk/test/+/set/result' >"$WORK/away" 2>&1 &
AWAY_SUB=$!
sleep 0.3
away_before=$(events_matching '"value":49.5,')
stored_before=$(events_matching '"tag":"Status"')
mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk/test/Pump1.HiLimit/set -m '{"value":49.5,"id":"away"}'
mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -r -t vesk/test/Status/set -m '{"value":"stored","id":"kept"}'
bridge_start
check "a retained set is refused" wait_lines "$WORK/away" '^vesk/test/Status/set/result \{"point":"Status","id":"kept","ok":false,"error":"a retained set is never applied"\}$'
mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -t vesk/test/Pump1.HiLimit/set -m '{"value":49.75,"id":"back"}'
check "a set after the restart is taken" wait_lines "$WORK/away" '"id":"back","ok":true,"processed":true'
check "the set sent while the bridge was away is never answered" bash -c "! grep -q '\"id\":\"away\"' '$WORK/away'"
check "nor applied" test "$(events_matching '"value":49.5,')" -eq "$away_before"
check "the retained set is not applied" test "$(events_matching '"tag":"Status"')" -eq "$stored_before"
mosquitto_pub -h 127.0.0.1 -p "$PORT" -q 1 -r -n -t vesk/test/Status/set
kill "$AWAY_SUB" 2>/dev/null
wait "$AWAY_SUB" 2>/dev/null

# ---- the bridge killed: the last will ----------------------------------------
subscribe "$WORK/will" 20
kill -9 "$BRIDGE_PID"
wait "$BRIDGE_PID" 2>/dev/null
BRIDGE_PID=
check "the last will says offline" wait_lines "$WORK/will" '^vesk/test/\$state offline$'
check "the password never shows in the log" bash -c "! grep -qi 'password: [^(]' '$WORK/bridge.log'"

# ---- TLS: the broker's certificate checked against tls_ca -------------------
# OPENSSL_CONF names a file that allows nothing newer than TLS 1.1, which
# the bridge does not speak: it connects only because it never reads
# OpenSSL's configuration, which on Windows any user could plant.
cat >"$WORK/openssl.cnf" <<EOF
openssl_conf = init
[init]
ssl_conf = ssl
[ssl]
system_default = old
[old]
MaxProtocol = TLSv1.1
EOF
tls_config() { # NODE BROKER_URI CA_FILE
    printf 'broker = %s\nnode = %s\ntls_ca = %s\npublish = Pump1, Status\nwritable = Pump1.HiLimit\n' \
        "$2" "$1" "$(windows_path "$3")"
}
# The far end speaks TLS too, checking the broker against the same CA.
tls_far_end=(-h 127.0.0.1 -p "$TLS_PORT" --cafile "$WORK/ca.pem" -q 1)
tls_config tls "mqtts://127.0.0.1:$TLS_PORT" "$WORK/ca.pem" >"$WORK/tls.conf"
mosquitto_sub "${tls_far_end[@]}" -t 'vesk/tls/#' -v -W 30 >"$WORK/tls" 2>&1 &
sleep 0.3
OPENSSL_CONF=$(windows_path "$WORK/openssl.cnf") bridge_start "$WORK/tls.conf" "$WORK/tls.log"
check "TLS: state online" wait_lines "$WORK/tls" '^vesk/tls/\$state online$'
check "TLS: Pump1 published" wait_lines "$WORK/tls" '^vesk/tls/Pump1 \{"value":18.25,"type":"real"'
before=$(events_matching '"command":"SetFieldReal".*"value":31.5')
mosquitto_pub "${tls_far_end[@]}" -t vesk/tls/Pump1.HiLimit/set -m 31.5
check "TLS: the write is answered" wait_lines "$WORK/tls" '^vesk/tls/Pump1.HiLimit/set/result \{"point":"Pump1.HiLimit","ok":true,"processed":true\}$'
check "TLS: the write reached the runtime once" \
    test "$(events_matching '"command":"SetFieldReal".*"value":31.5')" -eq $((before + 1))
bridge_stop

# A broker the bridge cannot trust: signed by another CA, or reached by a
# name its certificate does not carry. Each is refused, the log says why, and
# nothing reaches the broker.
refused_cases=(
    "another CA|mqtts://127.0.0.1:$TLS_PORT|$WORK/other-ca.pem|certificate verify failed"
    "another name|mqtts://localhost:$TLS_PORT|$WORK/ca.pem|host name verification failed"
)
for entry in "${refused_cases[@]}"; do
    IFS='|' read -r what uri ca reason <<<"$entry"
    : >"$WORK/refused.log"
    tls_config refused "$uri" "$ca" >"$WORK/refused.conf"
    subscribe "$WORK/refused" 10 'vesk/refused/#'
    bridge_start "$WORK/refused.conf" "$WORK/refused.log"
    check "TLS, $what: the log says why" wait_lines "$WORK/refused.log" "$reason"
    sleep 1
    bridge_stop
    check "TLS, $what: never connected" bash -c "! grep -q 'connected to the broker' '$WORK/refused.log'"
    check "TLS, $what: nothing published" bash -c "! grep -q '^vesk/refused/' '$WORK/refused'"
done

# A CA file that cannot be used ends the start with the reason.
bad_ca_cases=(
    "a CA file that is not there|$WORK/no-such-ca.pem|cannot read the CA file"
    "a CA file without a certificate|$WORK/server.ext|holds no PEM certificate"
)
for entry in "${bad_ca_cases[@]}"; do
    IFS='|' read -r what ca reason <<<"$entry"
    tls_config refused "mqtts://127.0.0.1:$TLS_PORT" "$ca" >"$WORK/bad-ca.conf"
    timeout 30 wine "$BIN/vesk-mqtt.exe" --config "$(windows_path "$WORK/bad-ca.conf")" \
        >"$WORK/bad-ca.log" 2>&1
    status=$?
    check "$what: the start fails ($status)" test "$status" -eq 1
    check "$what: the log says why" grep -q "$reason" "$WORK/bad-ca.log"
done

# shellcheck disable=SC2154  # failed is counted by checks.sh
if ((failed > 0)); then
    for log in bridge bridge311 twin tls refused bad-ca; do
        [[ -f $WORK/$log.log ]] || continue
        echo "--- $log log:" >&2
        sed 's/^/  /' "$WORK/$log.log" >&2
    done
fi
checks_end
