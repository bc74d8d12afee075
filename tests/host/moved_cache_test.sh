#!/usr/bin/env bash
# This file contains the test of scripts/cmake-cache.sh: a small project is
# configured, then copied with its build folder; CMake refuses the copy's
# cache until vesk_forget_moved_cache drops it, and the function leaves the
# original's cache alone; and every script that configures a preset of the
# checkout's own build/ calls it first.
#
#   moved_cache_test.sh SOURCE_DIR
set -uo pipefail

SRC=$1
source "$SRC/scripts/cmake-cache.sh"
# shellcheck source=/dev/null
source "$SRC/tests/win32/checks.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vesk-moved-cache.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/first"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(moved NONE)\n' >"$WORK/first/CMakeLists.txt"
cmake -S "$WORK/first" -B "$WORK/first/build" >"$WORK/log" 2>&1
check "the project configures" test $? -eq 0
cp -a "$WORK/first" "$WORK/copy"

cmake -S "$WORK/copy" -B "$WORK/copy/build" >"$WORK/log" 2>&1
check "CMake refuses the copied cache" test $? -ne 0

vesk_forget_moved_cache "$WORK/first/build" "$WORK/first" 2>"$WORK/said"
check "a cache made in place is kept" test -f "$WORK/first/build/CMakeCache.txt"
check "and nothing is said" test ! -s "$WORK/said"

vesk_forget_moved_cache "$WORK/copy/build" "$WORK/copy" 2>"$WORK/said"
check "the copy's cache is dropped" test ! -e "$WORK/copy/build/CMakeCache.txt"
check "and it says why" grep -q "was made for $WORK/first/build" "$WORK/said"
cmake -S "$WORK/copy" -B "$WORK/copy/build" >"$WORK/log" 2>&1
check "then the copy configures" test $? -eq 0 || cat "$WORK/log" >&2
check "for its own directory" grep -qx "CMAKE_CACHEFILE_DIR:INTERNAL=$WORK/copy/build" \
    "$WORK/copy/build/CMakeCache.txt"

# A script that configures one of the checkout's presets fails in a moved
# checkout unless it drops a moved cache first.
for script in "$SRC"/scripts/*.sh; do
    grep -q 'cmake --preset' "$script" || continue
    check "$(basename "$script") forgets a moved cache before it configures" \
        grep -q 'vesk_forget_moved_cache' "$script"
done

checks_end
