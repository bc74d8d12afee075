#!/usr/bin/env bash
# This file contains the test of the SDK package: it installs the Windows
# build to a fresh prefix, checks that the package holds what a client
# needs (the DLL, the header, vesk.def, both import libraries, the package
# config, the testbed), builds examples/client against it with find_package
# and the mingw toolchain, and runs the example under Wine against the
# installed simulator.
#
#   sdk_package_test.sh BUILD_DIR WINEPREFIX WINE_RUN SOURCE_DIR
set -uo pipefail

BUILD=$1
export WINEPREFIX=$2
export VESK_WINE_RUN=$3
SRC=$4
export VESK_TESTBED_INSTANCE=${VESK_TESTBED_INSTANCE:-vesk-sdk}

source "$SRC/scripts/sim-session.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sdk-test.XXXXXX")
trap 'sim_cleanup; rm -rf "$WORK"' EXIT
SDK=$WORK/sdk

passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what" >&2
    fi
}

cmake --install "$BUILD" --prefix "$SDK" >"$WORK/install.log" 2>&1
check "cmake --install" test $? -eq 0

for file in bin/VESK.dll bin/vesk.exe bin/ostrel-sim.exe bin/HALSPT.dll bin/QFHEAP.dll bin/QFDEBUG.DLL \
    include/vesk.h lib/vesk.def lib/libvesk.a lib/vesk.lib \
    lib/cmake/Vesk/VeskConfig.cmake lib/cmake/Vesk/VeskConfigVersion.cmake \
    share/vesk/examples/plant.csv share/vesk/examples/client/CMakeLists.txt share/vesk/mingw-i686.cmake; do
    check "the package holds $file" test -f "$SDK/$file"
done

# vesk.lib binds every decorated __stdcall symbol of vesk.def for MSVC
# callers, importing the plain name.
if command -v llvm-nm >/dev/null && command -v llvm-readobj >/dev/null; then
    missing=0
    # The symbols once, into a file: "llvm-nm | grep -q" under pipefail fails
    # whenever grep stops reading before llvm-nm has written everything.
    llvm-nm "$SDK/lib/vesk.lib" >"$WORK/vesk.lib.symbols"
    while read -r symbol; do
        grep -q " __imp__${symbol}\$" "$WORK/vesk.lib.symbols" || { echo "vesk.lib lacks __imp__$symbol" >&2; missing=1; }
    done < <(sed -n 's/^ *\(Vesk[A-Za-z_]*@[0-9]*\) .*/\1/p' "$SDK/lib/vesk.def")
    check "vesk.lib has an import of every export" test "$missing" -eq 0
    check "vesk.lib imports undecorated names" \
        bash -c "llvm-readobj '$SDK/lib/vesk.lib' | grep -q 'Name type: undecorate'"
fi

# A client project finds the package and builds.
cmake -S "$SRC/examples/client" -B "$WORK/client" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$SDK/share/vesk/mingw-i686.cmake" \
    -DVesk_DIR="$SDK/lib/cmake/Vesk" >"$WORK/client-configure.log" 2>&1
check "the example client configures against the package" test $? -eq 0 || cat "$WORK/client-configure.log" >&2
cmake --build "$WORK/client" >"$WORK/client-build.log" 2>&1
check "the example client builds" test $? -eq 0 || cat "$WORK/client-build.log" >&2

# It runs with the package's bin on its path, against the package's simulator.
export WINEPATH="Z:${SDK//\//\\}\\bin"
sim_start "$SDK/bin" "$SDK/share/vesk/examples/plant.csv" || exit 1
status=0
"$VESK_WINE_RUN" "$WINEPREFIX" "$WORK/client/vesk-example.exe" Pump1 </dev/null >"$WORK/run.out" 2>&1 || status=$?
cat "$WORK/run.out"
check "the example client runs and reads its write back" test "$status" -eq 0
check "the example client wrote 42.5" grep -q '^Pump1.HiLimit is now 42.5' "$WORK/run.out"
sim_stop
check "the simulator quit cleanly" test $? -eq 0

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
