# shellcheck shell=bash
# This file contains what the shell tests of the Windows build share, sourced
# by each: their start and the bookkeeping of their checks. The host's shell
# test of the CMake cache takes check and checks_end from here too.
#
#   checks_start NAME DIR WINEPREFIX WINE_RUN SOURCE_DIR
#       takes the arguments these tests are run with: exports WINEPREFIX and
#       VESK_WINE_RUN, sets SRC, gives the testbed the instance vesk-NAME
#       (unless VESK_TESTBED_INSTANCE is set), sources the simulator session
#       (scripts/sim-session.sh) and makes the scratch folder WORK; at exit
#       the simulator is stopped and WORK removed. DIR is the test's own.
#   check WHAT COMMAND...
#       runs COMMAND; counts it passed when it succeeds, else counts it
#       failed, prints "FAILED: WHAT" to stderr, then what the test's
#       check_details function prints where it has one, and returns 1 (so
#       `check ... || cat LOG >&2` shows the log of a failure)
#   checks_end
#       prints "N passed, M failed" and exits, 0 when none failed, else 1
#   checks_kill_leftovers
#       kills (SIGKILL) what is left of the test's background jobs, for its
#       exit trap: a mosquitto_sub whose broker went first keeps trying to
#       reconnect and takes no notice of SIGTERM, nor of its -W

passed=0
failed=0

checks_start() {
    local name=$1
    export WINEPREFIX=$3
    export VESK_WINE_RUN=$4
    SRC=$5
    export VESK_TESTBED_INSTANCE=${VESK_TESTBED_INSTANCE:-vesk-$name}
    # shellcheck source=/dev/null
    source "$SRC/scripts/sim-session.sh"
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/vesk-$name-test.XXXXXX")
    trap 'sim_cleanup; rm -rf "$WORK"' EXIT
}

check() { # description, then a command whose success is the check
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what" >&2
        if declare -F check_details >/dev/null; then
            check_details
        fi
        return 1
    fi
}

checks_end() {
    echo "$passed passed, $failed failed"
    [[ $failed -eq 0 ]]
    exit
}

checks_kill_leftovers() {
    # shellcheck disable=SC2046  # one pid a word
    kill -9 $(jobs -p) 2>/dev/null
}
