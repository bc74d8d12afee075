# shellcheck shell=bash
# This file contains shell functions, sourced by the demo and the Windows
# tests, that run ostrel-sim.exe under Wine in the background and drive its
# console through a FIFO:
#
#   sim_start BIN_DIR TAG_FILE [ARG...]
#                                  start it (ARGs are its own) and wait until it is ready
#   sim_send LINE                  send one console line
#   sim_mark; sim_wait_new REGEX   wait for REGEX in what it printed since the mark
#   sim_stop                       quit it and wait for the process to end
#   free_port                      print a loopback port free now, for what runs
#                                  beside the simulator (a broker, a server)
#
# Expects VESK_WINE_RUN (cmake/wine-run.sh) and WINEPREFIX to be set. Waits are
# bounded (SIM_BUDGET seconds, 60 by default) only so a broken run ends
# instead of hanging.

SIM_BUDGET=${SIM_BUDGET:-60}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
SIM_DIR=
SIM_PID=
SIM_FD=
SIM_MARK=0

sim_fail() {
    echo "sim-session: $*" >&2
    if [[ -n $SIM_DIR && -f $SIM_DIR/out ]]; then
        echo "--- simulator output:" >&2
        cat "$SIM_DIR/out" >&2
    fi
    return 1
}

# Waits until the extended regex matches a line the simulator printed after
# line SIM_MARK.
sim_wait_new() {
    local pattern=$1 tries=$((SIM_BUDGET * 10))
    while ((tries-- > 0)); do
        if tail -n "+$((SIM_MARK + 1))" "$SIM_DIR/out" 2>/dev/null | grep -Eq -- "$pattern"; then
            return 0
        fi
        if ! kill -0 "$SIM_PID" 2>/dev/null; then
            sim_fail "the simulator ended while waiting for: $pattern"
            return 1
        fi
        sleep 0.1
    done
    sim_fail "no line matching '$pattern' within ${SIM_BUDGET}s"
}

sim_mark() { SIM_MARK=$(wc -l <"$SIM_DIR/out"); }

sim_start() {
    local bin=$1 tags=$2
    shift 2
    SIM_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sim.XXXXXX")
    mkfifo "$SIM_DIR/in"
    : >"$SIM_DIR/out"
    "$VESK_WINE_RUN" "$WINEPREFIX" "$bin/ostrel-sim.exe" --tags "$tags" --log "$SIM_DIR/events.log" "$@" \
        <"$SIM_DIR/in" >"$SIM_DIR/out" 2>&1 &
    SIM_PID=$!
    # Holding the FIFO open keeps the simulator's standard input from ending.
    exec {SIM_FD}>"$SIM_DIR/in"
    SIM_MARK=0
    sim_wait_new '^ready:'
}

sim_send() {
    sim_mark
    printf '%s\n' "$*" >&"$SIM_FD"
}

# The simulator's log of the commands it handled, one JSON object a line.
sim_events() { cat "$SIM_DIR/events.log" 2>/dev/null; }

sim_stop() {
    [[ -n $SIM_PID ]] || return 0
    if kill -0 "$SIM_PID" 2>/dev/null; then
        { printf 'quit\n' >&"$SIM_FD"; } 2>/dev/null || true
    fi
    exec {SIM_FD}>&-
    local status=0
    wait "$SIM_PID" || status=$?
    SIM_PID=
    return "$status"
}

sim_cleanup() {
    if [[ -n $SIM_PID ]]; then sim_stop || true; fi
    [[ -n $SIM_DIR ]] && rm -rf "$SIM_DIR"
    SIM_DIR=
}
