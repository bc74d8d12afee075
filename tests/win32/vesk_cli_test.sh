#!/usr/bin/env bash
# This file contains the test of vesk.exe against the runtime simulator
# under Wine: every subcommand in its table and its JSON form, and the
# errors with their exit codes (no runtime, a point that does not resolve,
# a value that does not parse, a write the point refuses), the watch seeing
# changes and the runtime going down.
#
#   vesk_cli_test.sh BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR
set -uo pipefail

BIN=$1
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
checks_start cli "$@"

# A failed check shows the last run of vesk.
check_details() {
    echo "  exit code: $CODE" >&2
    sed 's/^/  stdout: /' "$WORK/out" >&2
    sed 's/^/  stderr: /' "$WORK/err" >&2
}

# Runs vesk with the arguments; leaves its exit code in CODE and its output
# in $WORK/out and $WORK/err.
vesk() {
    CODE=0
    "$VESK_WINE_RUN" "$WINEPREFIX" "$BIN/vesk.exe" "$@" </dev/null >"$WORK/out" 2>"$WORK/err" || CODE=$?
}
out_has() { grep -Eq -- "$1" "$WORK/out"; }
err_has() { grep -Eq -- "$1" "$WORK/err"; }
code_is() { [[ $CODE == "$1" ]]; }
lines_are() { [[ $(wc -l <"$WORK/out") == "$1" ]]; }
# Every stdout line is one JSON object (checked with python3 where there is one).
json_lines() {
    command -v python3 >/dev/null || return 0
    python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$WORK/out"
}
# The error names the point and the reason (an ERE), in the form of the run:
# a line "vesk COMMAND: POINT: REASON", or with --json (FORM) a JSON object.
err_names() {
    local command=$1 point=$2 reason=$3
    if [[ ${FORM:-} == --json ]]; then
        err_has "^\{\"command\":\"$command\",\"point\":\"$point\",\"error\":\"$reason" &&
            python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$WORK/err"
    else
        err_has "^vesk $command: $point: $reason"
    fi
}

# ---- no runtime ----------------------------------------------------------
for form in "" --json; do
    for args in "read Pump1" "write Pump1 1" "watch Pump1 --count 1" "ack Pump1 seen" "alarm Pump1 1 2"; do
        # shellcheck disable=SC2086
        vesk $args $form
        check "no runtime: $args $form exits 1" code_is 1
        check "no runtime: $args $form says so" err_has 'runtime not available'
        check "no runtime: $args $form prints nothing" lines_are 0
    done
done

# ---- what needs no runtime -----------------------------------------------
vesk version
check "version" code_is 0
check "version names both" out_has '^vesk [0-9]+\.[0-9]+\.[0-9]+$'
check "version of the DLL" out_has '^VESK\.dll [0-9]'
vesk version --json
check "version json" out_has '^\{"vesk":"[0-9.]+","library":"[^"]+"\}$'
vesk help
check "help" out_has 'exit codes'
for command in read write watch ack alarm fields version help; do
    vesk "$command" --help
    [[ $command == help ]] && expected='^usage: vesk' || expected="^usage: vesk $command"
    check "$command --help" out_has "$expected"
    check "$command --help exits 0" code_is 0
done
vesk fields HiLimit
check "fields table" out_has '^HiLimit +17 +tag +integer,real$'
vesk fields 'Pen?' --json
check "fields json" lines_are 8
check "fields json shape" out_has '^\{"name":"Pen1","id":28,"type":"tagref","valueType":13,"classes":\["trend"\]\}$'
check "fields json parses" json_lines
vesk frobnicate
check "unknown command exits 2" code_is 2
vesk read Pump1 --count 3
check "option of another command exits 2" code_is 2

# ---- with the simulator --------------------------------------------------
sim_start "$BIN" "$SRC/examples/plant.csv" || exit 1

vesk read Pump1 Pump1.HiLimit Motor1Run BatchCount Status Pump1.EngUnits Area1Alarms
check "read" code_is 0
check "read heading" out_has '^POINT +TYPE +VALUE +QUALITY +TIME$'
check "read real" out_has '^Pump1 +real +12\.5 +0x00C0 +[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z$'
check "read field" out_has '^Pump1\.HiLimit +real +80 +0x00C0 '
check "read discrete" out_has '^Motor1Run +discrete +1 +0x00C0 '
check "read integer" out_has '^BatchCount +integer +42 '
check "read message" out_has '^Status +message +Running normally +0x00C0 '
check "read message field" out_has '^Pump1\.EngUnits +message +m3/h '
check "read other type" out_has '^Area1Alarms +alarmgroup +- '
vesk read Pump1 Operator Pump2 --json
check "read json" code_is 0
check "read json real" out_has '^\{"point":"Pump1","type":"real","value":12\.5,"quality":"0x00C0","time":"[0-9-]+T[0-9:.]+Z"\}$'
check "read json text" out_has '"point":"Operator","type":"message","value":"Smith, J\."'
check "read json no time" out_has '"point":"Pump2",.*"quality":"0x0018","time":null'
check "read json parses" json_lines

# Writes, and reading them back.
vesk write Pump1.HiLimit 42.5
check "write" code_is 0
check "write table" out_has '^Pump1\.HiLimit +A +42\.5 +137$'
vesk read Pump1.HiLimit --json
check "write read back" out_has '"value":42\.5,'
vesk write BatchCount 43 --as I --view 7 --json
check "write json" out_has '^\{"point":"BatchCount","as":"I","value":43,"view":7,"sent":true,"processed":true\}$'
vesk write Status "Stopped for cleaning"
check "write message" code_is 0
vesk write Motor1Run off --json
check "write discrete" code_is 0
vesk write Pump1 0.25 --as R
check "write real4" code_is 0
vesk read BatchCount Status Motor1Run Pump1 --json
check "writes read back: integer" out_has '"point":"BatchCount","type":"integer","value":43,'
check "writes read back: message" out_has '"value":"Stopped for cleaning"'
check "writes read back: discrete" out_has '"point":"Motor1Run","type":"discrete","value":0,'
check "writes read back: real4" out_has '"point":"Pump1","type":"real","value":0\.25,'
check "view reached the runtime" grep -q '"view":7' "$SIM_DIR/events.log"

# A value that does not parse, a write the point refuses.
vesk write Motor1Run on
for form in "" --json; do
    FORM=$form
    vesk write Pump1 warm $form
    check "unparsable value exits 2 $form" code_is 2
    check "unparsable value names point and reason $form" err_names write Pump1 'the value does not parse as A \(8-byte real\): not a finite number: warm'
    vesk write Motor1Run maybe $form
    check "unparsable discrete exits 2 $form" code_is 2
    vesk write BatchCount 1.5 $form
    check "fraction to an integer exits 2 $form" code_is 2
    vesk write Pump1 hello --as M $form
    check "refused write exits 2 $form" code_is 2
    check "refused write says why $form" err_names write Pump1 'the point refuses a write as M \(message text\): a real point takes D, I, R and A writes'
    check "refused write prints nothing $form" lines_are 0
    # The command would carry the low byte: 256 would switch the motor off.
    vesk write Motor1Run 256 $form
    check "a discrete value beyond one byte exits 2 $form" code_is 2
    check "a discrete value beyond one byte says why $form" err_names write Motor1Run '256 does not fit a discrete point, which holds one byte, 0 to 255 \(0 off, 1 on\): the command would carry 0'
    check "a discrete value beyond one byte prints nothing $form" lines_are 0
    vesk write Area1Alarms 1 $form
    check "write to an alarm group exits 2 $form" code_is 2
    vesk alarm Pump1 one 2 $form
    check "unparsable alarm word exits 2 $form" code_is 2
done
vesk read Motor1Run --json
check "the refused discrete value sent nothing" out_has '"point":"Motor1Run","type":"discrete","value":1,'

# Points that do not resolve.
for form in "" --json; do
    FORM=$form
    vesk read NoSuchTag $form
    check "unknown tag exits 3 $form" code_is 3
    check "unknown tag named $form" err_names read NoSuchTag "no tag named 'NoSuchTag'"
    vesk write Pump1.Colour 1 $form
    check "unknown field exits 3 $form" code_is 3
    check "unknown field named $form" err_names write 'Pump1\.Colour' "no field named 'Colour'"
    vesk ack Motor1Run.HiLimit seen $form
    check "field that does not apply exits 3 $form" code_is 3
    check "field that does not apply says so $form" err_has 'field HiLimit does not apply to Motor1Run, a discrete tag'
    vesk watch Nope --count 1 $form
    check "watch of an unknown point exits 3 $form" code_is 3
    vesk alarm PLC9:N7 1 2 $form
    check "unknown remote reference exits 3 $form" code_is 3
done
vesk read Pump1 NoSuchTag --json
check "read of a good and a bad point exits 3" code_is 3
check "read of a good and a bad point prints the good one" lines_are 1

# Acknowledgements and alarm-buffer entries reach the runtime.
vesk ack Pump1 "seen by operator"
check "ack" code_is 0
check "ack table" out_has '^Pump1 +137 +seen by operator$'
vesk ack Tank1Level.HiLimit "level checked" --view 3 --json
check "ack json" out_has '^\{"point":"Tank1Level\.HiLimit","view":3,"ack":"level checked","sent":true,"processed":true\}$'
vesk alarm Pump1 0xFFFFFFFF 7
check "alarm" code_is 0
check "alarm table" out_has '^Pump1 +137 +0xFFFFFFFF +0x00000007$'
vesk alarm Valve2Open 5 6 --view 9 --json
check "alarm json" out_has '^\{"point":"Valve2Open","view":9,"value":5,"extra":6,"sent":true,"processed":true\}$'
check "the runtime logged the acknowledgement" grep -q 'seen by operator' "$SIM_DIR/events.log"
check "the runtime logged both alarm entries" test "$(grep -c '"opcode":18' "$SIM_DIR/events.log")" -ge 2

# Watches: changes as they arrive, for a count or a time.
watch_bg() { # output file, then vesk arguments; leaves WATCH_PID
    local file=$1
    shift
    "$VESK_WINE_RUN" "$WINEPREFIX" "$BIN/vesk.exe" watch "$@" </dev/null >"$file" 2>"$file.err" &
    WATCH_PID=$!
}
wait_lines() { # file, count: wait until the file has that many lines
    local tries=$((SIM_BUDGET * 10))
    while ((tries-- > 0)); do
        [[ $(wc -l <"$1" 2>/dev/null || echo 0) -ge $2 ]] && return 0
        sleep 0.1
    done
    echo "no $2 lines in $1" >&2
    return 1
}
finish_watch() { # leaves the watch's exit code in CODE and its output in $WORK/out
    CODE=0
    wait "$WATCH_PID" || CODE=$?
    cp "$1" "$WORK/out"
    cp "$1.err" "$WORK/err"
}

watch_bg "$WORK/w1" Pump1 Status --count 2 --json
wait_lines "$WORK/w1" 2
sim_send set Pump1 20.5
sim_wait_new 'Pump1'
sim_send set Status "Cleaning done"
finish_watch "$WORK/w1"
check "watch json exits 0" code_is 0
check "watch json initial values" out_has '^\{"event":"value","point":"Status","type":"message",'
check "watch json sees the real change" out_has '^\{"event":"change","point":"Pump1","type":"real","value":20\.5,'
check "watch json sees the message change" out_has '"event":"change","point":"Status","type":"message","value":"Cleaning done"'
check "watch json lines" lines_are 4
check "watch json parses" json_lines

watch_bg "$WORK/w2" MixerSpeed --count 1
wait_lines "$WORK/w2" 2
sim_send set MixerSpeed 1500
finish_watch "$WORK/w2"
check "watch table exits 0" code_is 0
check "watch table heading" out_has '^POINT +TYPE +VALUE +QUALITY +TIME$'
check "watch table change" out_has '^MixerSpeed +integer +1500 +0x00C0 '

vesk watch Pump1 --seconds 1 --json
check "watch for a time exits 0" code_is 0
check "watch for a time without change prints the value only" lines_are 1

# The runtime goes down under a watch, reads refuse, and it comes back.
for form in "" --json; do
    watch_bg "$WORK/w3" Pump1 $form
    wait_lines "$WORK/w3" 1
    sleep 0.5 # the heading or value line is out; let the watch reach its wait
    sim_send down
    sim_wait_new '^down'
    finish_watch "$WORK/w3"
    check "watch sees the runtime go down $form: exit 1" code_is 1
    check "watch says the runtime is not OK $form" err_has 'runtime not OK'
    if [[ -z $form ]]; then
        check "watch ends with a clear line" out_has '^-- runtime not OK: .*watch ended$'
    else
        check "watch ends with a not-ok event" out_has '^\{"event":"not-ok",'
    fi
    vesk read Pump1 $form
    check "read while down exits 1 $form" code_is 1
    check "read while down says runtime not available $form" err_has 'runtime not available'
    sim_send up
    sim_wait_new '^up'
    vesk read Pump1 $form
    check "read after up works again $form" code_is 0
done

# With --reconnect the watch outlives the runtime: down, up, and the next
# change still arrives.
watch_bg "$WORK/w4" Pump1 --reconnect --count 1 --json
wait_lines "$WORK/w4" 1
sleep 0.5
sim_send down
sim_wait_new '^down'
wait_lines "$WORK/w4" 2
sim_send up
sim_wait_new '^up'
wait_lines "$WORK/w4" 4
sim_send set Pump1 33.5
finish_watch "$WORK/w4"
check "reconnecting watch exits 0" code_is 0
check "reconnecting watch says down" out_has '^\{"event":"down","reason":"the runtime(.s database went down| is not available)"\}$'
check "reconnecting watch says recovered" out_has '^\{"event":"recovered","points":1\}$'
check "reconnecting watch sees the change after the recovery" out_has '^\{"event":"change","point":"Pump1","type":"real","value":33\.5,'
check "reconnecting watch lines" lines_are 5

sim_stop
check "the simulator quit cleanly" test $? -eq 0

checks_end
