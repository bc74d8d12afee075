#!/usr/bin/env bash
# This file contains the test of tests/win32/checks.sh, the bookkeeping the
# shell tests of the Windows build share: a run of checks counts and names
# each failure, shows the test's own details and lets `check ... || cat LOG`
# show a failure's log, and its summary and exit code tell whether any
# failed.
#
#   checks_test.sh
set -uo pipefail

HERE=$(dirname "${BASH_SOURCE[0]}")
failures=0
expect() { # description, then a command whose success is expected
    if ! "${@:2}"; then
        echo "FAILED: $1" >&2
        failures=$((failures + 1))
    fi
}

# Runs checks.sh's check and checks_end with the bash commands given, in a
# process of their own; leaves the exit code in CODE, the output in OUT and
# ERR.
run_checks() {
    CODE=0
    OUT=$(bash -c "source '$HERE/checks.sh'; $1; checks_end" 2>"$ERRFILE") || CODE=$?
    ERR=$(cat "$ERRFILE")
}
ERRFILE=$(mktemp "${TMPDIR:-/tmp}/vesk-checks-test.XXXXXX")
trap 'rm -f "$ERRFILE"' EXIT

run_checks 'check one true; check two test 1 -eq 1'
expect "all passing: exit 0" test "$CODE" -eq 0
expect "all passing: the summary" test "$OUT" = "2 passed, 0 failed"
expect "all passing: nothing on stderr" test -z "$ERR"

run_checks 'check_details() { echo "  details" >&2; }
    check one true || echo "  log of one" >&2
    check "two words" false || echo "  log of two" >&2
    check three true'
expect "a failure: exit 1" test "$CODE" -eq 1
expect "a failure: the summary" test "$OUT" = "2 passed, 1 failed"
expect "a failure: named, its details, then its log" \
    test "$ERR" = $'FAILED: two words\n  details\n  log of two'

# Without check_details a failure is its name alone.
run_checks 'check one false'
expect "no details: exit 1" test "$CODE" -eq 1
expect "no details: the name alone" test "$ERR" = "FAILED: one"

echo "checks: $failures failed"
[[ $failures -eq 0 ]]
