#!/usr/bin/env bash
# This file contains the test of vesk.lib with the MSVC toolchain's
# conventions: it builds tests/win32/msvc_client with Debian's clang for
# i686-pc-windows-msvc and links it with lld-link against the build's
# vesk.lib, without a C runtime (KERNEL32 and USER32 import libraries made
# by llvm-dlltool from the client's own .def files), checks that the program
# imports the library's plain names, and runs it under Wine against the
# simulator loaded with examples/plant.csv.
#
#   msvc_client_test.sh BUILD_DIR WINEPREFIX WINE_RUN SOURCE_DIR
set -uo pipefail

BUILD=$1
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
checks_start msvc "$@"
CLIENT=$SRC/tests/win32/msvc_client

[[ -f $BUILD/lib/vesk.lib ]] || { echo "msvc_client_test.sh: $BUILD/lib/vesk.lib was not built" >&2; exit 1; }
for tool in clang lld-link llvm-dlltool llvm-readobj; do
    command -v "$tool" >/dev/null || { echo "msvc_client_test.sh: $tool is missing" >&2; exit 1; }
done

clang --target=i686-pc-windows-msvc -std=c99 -O1 -Wall -Wextra -pedantic -Werror -fno-builtin \
    -I"$CLIENT" -I"$SRC/include" -c "$CLIENT/main.c" -o "$WORK/main.obj" >"$WORK/build.log" 2>&1
check "the client compiles for i686-pc-windows-msvc" test $? -eq 0 || cat "$WORK/build.log" >&2
llvm-dlltool -m i386 -k -d "$CLIENT/kernel32.def" -l "$WORK/kernel32.lib" &&
    llvm-dlltool -m i386 -k -d "$CLIENT/user32.def" -l "$WORK/user32.lib"
check "the system import libraries are made" test $? -eq 0
lld-link /nologo /nodefaultlib /entry:ClientMain /subsystem:console /out:"$WORK/msvc-client.exe" \
    "$WORK/main.obj" "$BUILD/lib/vesk.lib" "$WORK/kernel32.lib" "$WORK/user32.lib" \
    >"$WORK/link.log" 2>&1
check "lld-link links the client against vesk.lib" test $? -eq 0 || cat "$WORK/link.log" >&2

llvm-readobj --coff-imports "$WORK/msvc-client.exe" >"$WORK/imports.txt" 2>&1
check "the client imports VESK.dll" grep -q "Name: VESK.dll" "$WORK/imports.txt"
check "it imports the plain names" grep -q "Symbol: VeskWriteA " "$WORK/imports.txt"
check "and no decorated ones" bash -c "! grep -q 'Symbol: .*@' '$WORK/imports.txt'"

export WINEPATH="Z:${BUILD//\//\\}\\bin"
sim_start "$BUILD/bin" "$SRC/examples/plant.csv" || exit 1
status=0
"$VESK_WINE_RUN" "$WINEPREFIX" "$WORK/msvc-client.exe" </dev/null >"$WORK/run.out" 2>&1 || status=$?
tr -d '\r' <"$WORK/run.out" >"$WORK/run.txt"
cat "$WORK/run.txt"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
check "the client runs every step" test "$status" -eq 0
check "it reads the version" grep -qx "version $version" "$WORK/run.txt"
check "it reads its write back, converted by the runtime" grep -qx "read back 43" "$WORK/run.txt"
check "it reads the field type" grep -qx "field type 17" "$WORK/run.txt"
check "it reads the quality" grep -qx "quality 192" "$WORK/run.txt"
check "it reads a text" grep -qx "units m3/h" "$WORK/run.txt"
sim_stop
check "the simulator quit cleanly" test $? -eq 0

checks_end
