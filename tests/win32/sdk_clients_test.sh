#!/usr/bin/env bash
# This file contains the tests of the SDK's client examples in other
# languages than C, run under Wine against the simulator:
#
#   pascal  examples/pascal/vesk_example.pas, compiled with the SDK's unit
#           sdk/pascal/vesk.pas by Free Pascal for i386-win32
#           (scripts/fpc-win32.sh); it runs with Free Pascal's own
#           floating-point control word, which unmasks the invalid-operation,
#           zero-divide and overflow exceptions.
#   cpp     examples/cpp (the C++ wrapper sdk/cpp/vesk.hpp), built by the
#           project; besides the reads and the write it waits for the runtime
#           to go down and come back, and reopens its access.
#
# Each first runs without a runtime (exit 1), then against the simulator.
#
#   sdk_clients_test.sh pascal|cpp BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR [CPP_EXAMPLE]
set -uo pipefail

MODE=$1
BIN=$2
CPP_EXAMPLE=${6:-}
# shellcheck source=/dev/null
source "$5/tests/win32/checks.sh"
checks_start "sdk-$MODE" "$2" "$3" "$4" "$5"
CLIENT_PID=
trap '[[ -n $CLIENT_PID ]] && kill "$CLIENT_PID" 2>/dev/null; sim_cleanup; rm -rf "$WORK"' EXIT
export WINEPATH="Z:${BIN//\//\\}"

# Runs the client; its output goes to $WORK/$1.out, its exit code to $status.
run_client() {
    local name=$1
    shift
    status=0
    "$VESK_WINE_RUN" "$WINEPREFIX" "$CLIENT" "$@" </dev/null >"$WORK/$name.out" 2>&1 || status=$?
    sed -i 's/\r$//' "$WORK/$name.out"
    sed "s/^/[$name] /" "$WORK/$name.out"
}

case $MODE in
    pascal)
        FPC_DIR=$(bash "$SRC/scripts/fpc-win32.sh") || {
            echo "FAILED: no Free Pascal for i386-win32 (scripts/fpc-win32.sh)" >&2
            exit 1
        }
        mkdir -p "$WORK/pascal"
        "$FPC_DIR/bin/ppc386" -n "@$FPC_DIR/win32.cfg" -Fu"$SRC/sdk/pascal" -FU"$WORK/pascal" \
            -FE"$WORK/pascal" -Sew "$SRC/examples/pascal/vesk_example.pas" >"$WORK/compile.log" 2>&1
        check "the Pascal client compiles against the unit without warnings" test $? -eq 0 ||
            cat "$WORK/compile.log" >&2
        CLIENT=$WORK/pascal/vesk_example.exe
        ;;
    cpp)
        CLIENT=$CPP_EXAMPLE
        ;;
    *)
        echo "sdk_clients_test.sh: mode pascal or cpp, not '$MODE'" >&2
        exit 2
        ;;
esac
[[ -f $CLIENT ]] || {
    echo "FAILED: no client program $CLIENT" >&2
    exit 1
}

run_client no-runtime
check "without a runtime the client exits 1" test "$status" -eq 1
check "and says the runtime is not available" grep -q "not available" "$WORK/no-runtime.out"

sim_start "$BIN" "$SRC/examples/plant.csv" || exit 1

if [[ $MODE == pascal ]]; then
    run_client run
    check "the client runs and reads its write back" test "$status" -eq 0
    # shellcheck disable=SC2016  # $00C0 is Pascal's hexadecimal, not a variable
    check "it reads the tag, its units and quality" grep -q '^Pump1 = 12.500 m3/h (type 3, quality \$00C0)' "$WORK/run.out"
    check "it reads the limit's field id" grep -q '^Pump1.HiLimit was 80.000 (field 17)' "$WORK/run.out"
    check "it wrote 42.5" grep -q '^Pump1.HiLimit is now 42.500' "$WORK/run.out"
    check "it reads the discrete tag" grep -q '^Motor1Run = 1' "$WORK/run.out"
    check "the simulator handled the write" bash -c "grep -q '42.5' '$SIM_DIR/events.log'"
    # Bit 0 of the x87 control word masks the invalid-operation exception.
    cw=$(sed -n 's/^FPU control word \$\([0-9A-F]*\).*/\1/p' "$WORK/run.out")
    check "it ran with exceptions unmasked (control word \$$cw)" \
        bash -c "[[ -n '$cw' ]] && (( (0x$cw & 0x0D) == 0 ))"
else
    "$VESK_WINE_RUN" "$WINEPREFIX" "$CLIENT" Pump1 --wait-down 60 </dev/null >"$WORK/run.out" 2>&1 &
    CLIENT_PID=$!
    wait_for() {
        local pattern=$1 tries=$((SIM_BUDGET * 10))
        until grep -q -- "$pattern" "$WORK/run.out"; do
            ((tries-- > 0)) && kill -0 "$CLIENT_PID" 2>/dev/null || return 1
            sleep 0.1
        done
    }
    wait_for '^waiting for the runtime' || echo "the client did not get to its wait" >&2
    sim_send down
    sim_wait_new '^down' >/dev/null
    wait_for '^not-OK message' || echo "the client saw no not-OK message" >&2
    sim_send up
    sim_wait_new '^up' >/dev/null
    status=0
    wait "$CLIENT_PID" || status=$?
    CLIENT_PID=
    sed -i 's/\r$//' "$WORK/run.out"
    sed 's/^/[run] /' "$WORK/run.out"
    check "the client ran through and exited 0" test "$status" -eq 0
    check "it reads the tag in two types, its units and quality" \
        grep -q '^Pump1 = 12.500 m3/h (as float 12.500, quality 0x00C0)' "$WORK/run.out"
    check "it wrote 42.5" grep -q '^Pump1.HiLimit is now 42.500' "$WORK/run.out"
    check "a name that does not resolve is an error value" \
        grep -q '^NoSuchTag: NoSuchTag: no such point' "$WORK/run.out"
    check "a text to a real point is an error value" \
        grep -q '^Pump1 = "warm": Pump1: the point.s value type does not suit the operation' "$WORK/run.out"
    check "it reads the discrete tag" grep -q '^Motor1Run is on' "$WORK/run.out"
    check "after the not-OK message reads give not_ok" \
        grep -q '^not-OK message; access ok: 0; read: Pump1: the runtime went down' "$WORK/run.out"
    check "after reopening the old point is closed" \
        grep -q '^reopened; old point: Pump1: the access was shut down' "$WORK/run.out"
    check "and a new point reads again" grep -q '^Pump1 = 12.500$' "$WORK/run.out"
fi

sim_stop
check "the simulator quit cleanly" test $? -eq 0

checks_end
