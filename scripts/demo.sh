#!/usr/bin/env bash
# shellcheck disable=SC2162  # "run read ..." calls the function run, not the shell's read
# This file contains the demo, the main job of the README: on a fresh
# Debian 12 machine it installs what the build needs, builds the Windows
# preset, starts the runtime simulator on examples/plant.csv under Wine and
# runs a narrated session with vesk.exe: reads; a write of 42.5 to Pump1's
# HiLimit, read back; a watch while the simulator changes the points; an
# acknowledgement; the runtime going down under a watch, reads refusing;
# the runtime coming back and a new access opening; then the page of
# `vesk serve --http` in headless Chromium, saved as a screenshot
# (vesk-page.png in the build directory). It leaves no process
# running (it stops its own prefix's wineserver) and exits 0 when every
# step did what it says. The session is kept in the build directory
# (demo-transcript.txt); with --update-docs a session that passed also
# replaces the copy in docs/demo-transcript.txt and the screenshot in
# docs/vesk-page.png, so a plain run leaves the checkout as it was.
#
#   bash scripts/demo.sh [--update-docs]
#
# VESK_DEMO_BUILD_DIR builds in another directory than the preset's
# build/win32; VESK_DEMO_TRANSCRIPT writes the transcript elsewhere,
# VESK_DEMO_SCREENSHOT the screenshot.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
UPDATE_DOCS=0
for argument in "$@"; do
    case $argument in
        --update-docs) UPDATE_DOCS=1 ;;
        *)
            echo "usage: bash scripts/demo.sh [--update-docs]" >&2
            exit 2
            ;;
    esac
done

# ---- install and build -------------------------------------------------------

if [[ -f scripts/install-deps.sh ]]; then
    bash scripts/install-deps.sh
fi
source scripts/cmake-cache.sh
if [[ -n ${VESK_DEMO_BUILD_DIR:-} ]]; then
    BUILD=$(realpath -m "$VESK_DEMO_BUILD_DIR")
    vesk_forget_moved_cache "$BUILD"
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$BUILD"
else
    BUILD=$ROOT/build/win32
    vesk_forget_moved_cache "$BUILD"
    cmake --preset win32
    cmake --build --preset win32
fi
BIN=$BUILD/bin
TRANSCRIPT=${VESK_DEMO_TRANSCRIPT:-$BUILD/demo-transcript.txt}

export WINEPREFIX=$BUILD/wineprefix
export VESK_WINE_RUN=$ROOT/cmake/wine-run.sh
# Our own simulator, apart from any a test runs in the same prefix.
export VESK_TESTBED_INSTANCE=demo
source "$ROOT/scripts/sim-session.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo.XXXXXX")
WATCH_PID=
BROKER_PID=
BRIDGE_PID=
MQTT_SUB_PID=
cleanup() {
    local pid
    for pid in "$WATCH_PID" "$BRIDGE_PID" "$MQTT_SUB_PID" "$BROKER_PID"; do
        if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    sim_cleanup
    # Only this prefix's wineserver: anything else on the machine is left alone.
    WINEPREFIX=$BUILD/wineprefix wineserver -k 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
"$VESK_WINE_RUN" "$WINEPREFIX" --init

# ---- the session ----------------------------------------------------------------

mkdir -p "$(dirname "$TRANSCRIPT")"
exec {SAVED_OUT}>&1 {SAVED_ERR}>&2
exec > >(tee "$TRANSCRIPT") 2>&1
TEE_PID=$!

say() { printf '\n## %s\n' "$*"; }
fail() {
    echo "demo: $*" >&2
    exit 1
}

# Runs vesk, shows the command and what it printed; fails the demo unless
# it exits with the code expected (0 unless given with --expect N first).
run() {
    local expect=0
    if [[ $1 == --expect ]]; then
        expect=$2
        shift 2
    fi
    printf '$ vesk'
    printf ' %q' "$@"
    printf '\n'
    local code=0
    "$VESK_WINE_RUN" "$WINEPREFIX" "$BIN/vesk.exe" "$@" </dev/null >"$WORK/out" 2>&1 || code=$?
    cat "$WORK/out"
    [[ $code -eq 0 ]] || echo "(exit code $code)"
    [[ $code -eq $expect ]] || fail "vesk $* exited $code, not $expect"
}

# Sends a console line to the simulator and shows what it answered.
sim() {
    local wait_for=$1
    shift
    echo "sim> $*"
    sim_send "$*"
    sim_wait_new "$wait_for" || fail "the simulator did not answer: $*"
    tail -n "+$((SIM_MARK + 1))" "$SIM_DIR/out" | sed 's/^/     /'
}

# Starts a watch in the background; returns once it printed `lines` lines.
watch_start() {
    local lines=$1
    shift
    printf '$ vesk watch'
    printf ' %q' "$@"
    printf ' &\n'
    "$VESK_WINE_RUN" "$WINEPREFIX" "$BIN/vesk.exe" watch "$@" </dev/null >"$WORK/watch" 2>&1 &
    WATCH_PID=$!
    local tries=$((SIM_BUDGET * 10))
    until [[ $(wc -l <"$WORK/watch") -ge $lines ]]; do
        ((tries-- > 0)) || fail "the watch printed nothing"
        kill -0 "$WATCH_PID" 2>/dev/null || break
        sleep 0.1
    done
}

# Waits for the background watch to end; shows its output.
watch_end() {
    local expect=$1 code=0
    wait "$WATCH_PID" || code=$?
    WATCH_PID=
    sed 's/^/  | /' "$WORK/watch"
    echo "(watch ended, exit code $code)"
    [[ $code -eq $expect ]] || fail "the watch exited $code, not $expect"
}

echo "Vesk demo: vesk.exe on VESK.dll against ostrel-sim.exe, under $(wine --version 2>/dev/null || echo Wine)"

say "No runtime yet: the client says so and exits 1"
run --expect 1 read Pump1

say "Start the runtime simulator on the example plant"
echo "$ ostrel-sim --tags examples/plant.csv"
sim_start "$BIN" "$ROOT/examples/plant.csv" || fail "the simulator did not start"
sed 's/^/     /' "$SIM_DIR/out"

say "Versions, and the fields a point name can use"
run version
run fields 'Hi*Limit'

say "Read points: a real tag, a field of it, a discrete, an integer and a message tag"
run read Pump1 Pump1.HiLimit Pump1.EngUnits Motor1Run BatchCount Status
run read Tank1Level Operator --json

say "Write 42.5 to Pump1's HiLimit and read it back"
run write Pump1.HiLimit 42.5
run read Pump1.HiLimit
run write Motor1Run off --json
run write Status "Cleaning in progress"
run read Motor1Run Status

say "Errors name the point and the reason"
run --expect 3 read Pump9
run --expect 3 read Motor1Run.HiLimit
run --expect 2 write Pump1 warm
run --expect 2 write Pump1 "some text" --as M

say "Watch two points while the simulator changes them"
watch_start 3 Pump1 Tank1Level --count 2
sim 'Pump1' set Pump1 18.25
sim 'Tank1Level' set Tank1Level 71.5
watch_end 0

say "Acknowledge the high flow and add an alarm-buffer entry"
run ack Pump1 "high flow seen by operator"
run alarm Pump1 1 0 --json
echo "the simulator's event log, last two commands:"
sim_events | tail -n 2 | sed -e 's/,"block":"[0-9a-f]*"//' -e 's/^/     /'

say "Take the runtime down under a watch: the client sees it"
watch_start 2 Pump1
sleep 1 # let the watch settle into its wait
sim '^down' down
watch_end 1
run --expect 1 read Pump1

say "Bring the runtime up: a new access opens and reads again"
sim '^up' up
run read Pump1 Pump1.HiLimit

# The bridge to an MQTT broker, when Debian's mosquitto is installed: a
# broker of our own on a free loopback port, a subscriber on the Linux side.
mqtt_scene() {
    local port tries
    port=$(free_port)
    # Started by root, the broker stays root: as the `mosquitto` user,
    # Debian's build refuses every connection through its TCP wrappers on a
    # fresh minbase system.
    printf 'user root\nallow_anonymous true\npersistence false\nlistener %s 127.0.0.1\n' "$port" >"$WORK/broker.conf"
    echo "$ mosquitto -c broker.conf &        # listener $port on 127.0.0.1"
    mosquitto -c "$WORK/broker.conf" >"$WORK/broker.log" 2>&1 &
    BROKER_PID=$!
    for ((tries = 50; tries > 0; tries--)); do
        mosquitto_pub -h 127.0.0.1 -p "$port" -t demo/ping -m x 2>/dev/null && break
        sleep 0.1
    done
    ((tries > 0)) || fail "the broker did not start"
    printf 'broker = mqtt://127.0.0.1:%s\nnode = demo\npublish = Pump1, Motor1Run\nwritable = Pump1.HiLimit\n' \
        "$port" >"$WORK/bridge.conf"
    echo "$ cat bridge.conf"
    sed 's/^/     /' "$WORK/bridge.conf"
    echo "$ mosquitto_sub -t 'vesk/demo/#' -v &"
    mosquitto_sub -h 127.0.0.1 -p "$port" -t 'vesk/demo/#' -v -W 60 >"$WORK/mqtt" 2>&1 &
    MQTT_SUB_PID=$!
    sleep 0.3
    echo "$ vesk-mqtt --config bridge.conf &"
    (exec wine "$BIN/vesk-mqtt.exe" --config "$(winepath -w "$WORK/bridge.conf" 2>/dev/null)" \
        >"$WORK/bridge.log" 2>&1) &
    BRIDGE_PID=$!
    mqtt_wait() { # REGEX: waits until the subscriber received a matching line
        local tries=$((SIM_BUDGET * 10))
        until grep -Eq -- "$1" "$WORK/mqtt"; do
            ((tries-- > 0)) || fail "the subscriber did not receive: $1"
            sleep 0.1
        done
    }
    mqtt_wait '^vesk/demo/Motor1Run '
    sim 'Pump1' set Pump1 19.5
    mqtt_wait '^vesk/demo/Pump1 \{"value":19.5,'
    echo "$ mosquitto_pub -t vesk/demo/Pump1.HiLimit/set -m 44.5"
    mosquitto_pub -h 127.0.0.1 -p "$port" -t vesk/demo/Pump1.HiLimit/set -m 44.5 -q 1
    mqtt_wait '^vesk/demo/Pump1.HiLimit/set/result '
    echo "the simulator's event log, last command:"
    sim_events | tail -n 1 | sed -e 's/,"block":"[0-9a-f]*"//' -e 's/^/     /'
    echo "$ kill %vesk-mqtt          # the broker sends its last will"
    kill "$BRIDGE_PID" 2>/dev/null || true
    wait "$BRIDGE_PID" 2>/dev/null || true
    BRIDGE_PID=
    # shellcheck disable=SC2016  # $state is the topic's own
    mqtt_wait '^vesk/demo/\$state offline$'
    kill "$MQTT_SUB_PID" "$BROKER_PID" 2>/dev/null || true
    wait "$MQTT_SUB_PID" "$BROKER_PID" 2>/dev/null || true
    MQTT_SUB_PID=
    BROKER_PID=
    echo "what mosquitto_sub received:"
    sed 's/^/  | /' "$WORK/mqtt"
    run read Pump1.HiLimit
}

say "Bridge the points to an MQTT broker: a change out, a write back in"
if ! command -v mosquitto >/dev/null || ! command -v mosquitto_sub >/dev/null ||
    ! command -v mosquitto_pub >/dev/null; then
    echo "(skipped: no MQTT broker installed; the Debian packages mosquitto and mosquitto-clients bring one)"
elif [[ ! -f $BIN/vesk-mqtt.exe ]]; then
    echo "(skipped: vesk-mqtt.exe was not built, libmosquitto for mingw-w64 is missing: scripts/build-mosquitto.sh)"
else
    mqtt_scene
fi

say "Stop the simulator"
sim_stop || fail "the simulator did not quit cleanly"

SCREENSHOT=${VESK_DEMO_SCREENSHOT:-$BUILD/vesk-page.png}
say "See the plant in the browser: vesk serve --http, in headless Chromium"
if ! command -v node >/dev/null || ! command -v chromium >/dev/null ||
    [[ ! -f $ROOT/web/node_modules/playwright-core/package.json ]]; then
    echo "(skipped: Node.js, chromium or web/node_modules missing; scripts/install-deps.sh brings them)"
    SCREENSHOT=
else
    echo "$ vesk serve --http PORT --allow-write Pump1 'Pump1.*' --exit-on-eof &"
    echo "  (a simulator of its own; the page logged in with the token, two points"
    echo "   plotted while the simulator changes them)"
    VESK_TESTBED_INSTANCE=demo-page node "$ROOT/tests/win32/http_page.mjs" shot "$BIN" "$WINEPREFIX" \
        "$VESK_WINE_RUN" "$ROOT" "$SCREENSHOT" || fail "the page's screenshot failed"
fi
echo "demo: done"
# Closes the pipe to tee and waits until it has written the whole transcript.
exec 1>&"$SAVED_OUT" 2>&"$SAVED_ERR"
wait "$TEE_PID" 2>/dev/null || true
echo "demo: the transcript is in $TRANSCRIPT"
if ((UPDATE_DOCS)); then
    cp "$TRANSCRIPT" "$ROOT/docs/demo-transcript.txt"
    echo "demo: docs/demo-transcript.txt updated"
    if [[ -n $SCREENSHOT ]]; then
        cp "$SCREENSHOT" "$ROOT/docs/vesk-page.png"
        echo "demo: docs/vesk-page.png updated"
    fi
fi
