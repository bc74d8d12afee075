#!/usr/bin/env bash
# This file contains the test of the SDK package: it installs the Windows
# build to a fresh prefix, checks that the package holds what a client
# needs (the DLL, the headers, vesk.def, both import libraries, the package
# config, the testbed in a folder of its own, the declarations for other
# languages), that bin/ holds only what goes onto a real HMI machine, and the
# licence notices of the software of others that its binaries carry, builds
# examples/client against it with find_package and the mingw toolchain, and
# the installed C++ and Pascal examples from the package alone, and runs
# them under Wine against the installed simulator. It then packs the SDK
# archive (the dist target), unpacks it and compiles a client of its vesk.h
# as C89, C99, C++98 and C++17 with warnings as errors, before and after
# <windows.h>, with and without WIN32_LEAN_AND_MEAN, STRICT and UNICODE.
#
#   sdk_package_test.sh BUILD_DIR WINEPREFIX WINE_RUN SOURCE_DIR
set -uo pipefail

BUILD=$1
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
checks_start sdk "$@"
SDK=$WORK/sdk

cmake --install "$BUILD" --prefix "$SDK" >"$WORK/install.log" 2>&1
check "cmake --install" test $? -eq 0

wheel=share/vesk/python/vesk-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")-py3-none-any.whl
for file in README.md bin/VESK.dll bin/vesk.exe \
    testbed/bin/ostrel-sim.exe testbed/bin/HALSPT.dll testbed/bin/QFHEAP.dll testbed/bin/QFDEBUG.DLL \
    testbed/bin/qfheap-report.exe \
    include/vesk.h include/vesk.hpp include/vesk_recovery.h lib/vesk.def lib/libvesk.a lib/vesk.lib \
    lib/libvesk_recovery.a \
    lib/cmake/Vesk/VeskConfig.cmake lib/cmake/Vesk/VeskConfigVersion.cmake \
    share/vesk/examples/plant.csv share/vesk/examples/client/CMakeLists.txt share/vesk/mingw-i686.cmake \
    share/vesk/examples/cpp/CMakeLists.txt share/vesk/examples/cpp/main.cpp \
    share/vesk/examples/pascal/vesk_example.pas \
    share/vesk/pascal/vesk.pas share/vesk/vb6/Vesk.bas share/vesk/csharp/Vesk.cs \
    share/vesk/python/vesk_ctypes.py "$wheel"; do
    check "the package holds $file" test -f "$SDK/$file"
done
{ /usr/bin/python3 -m venv "$WORK/venv" &&
    "$WORK/venv/bin/python" -m pip install --no-index --no-deps "$SDK/$wheel" &&
    "$WORK/venv/bin/python" -c 'import vesk; vesk.Client'; } >"$WORK/wheel.log" 2>&1
check "the Python package installs from its wheel and imports" test $? -eq 0 || cat "$WORK/wheel.log" >&2

# bin/ is what a real HMI machine gets: copied from there, a stand-in of the
# testbed would shadow the runtime's own libraries.
for entry in "$SDK"/bin/*; do
    case ${entry##*/} in
        VESK.dll | vesk.exe | vesk-mqtt.exe) ;;
        *) check "bin/ holds nothing else, such as ${entry##*/}" false ;;
    esac
done
for file in HALSPT.dll QFHEAP.dll QFDEBUG.DLL; do
    check "bin/ has no $file, whatever its case" \
        bash -c "! find '$SDK/bin' -maxdepth 1 -iname '$file' | grep -q ."
done

# The licence notices of what the binaries carry, linked statically:
# winpthreads and GCC's runtime in every one, libmosquitto, OpenSSL and
# nanopb in vesk-mqtt.exe, cpp-httplib and uPlot in a vesk.exe with
# `serve --http` (whose page carries the policy below). Each text as its
# project wrote it, and NOTICE.txt naming each with its version.
LICENSES=$SDK/share/doc/vesk/licenses
# file | a line of its text (fixed) | the start of its entry in NOTICE.txt
notices=(
    "winpthreads/copyright|Files: mingw-w64-libraries/winpthreads/*|winpthreads, "
    "gcc-runtime/copyright|GCC RUNTIME LIBRARY EXCEPTION|GCC's runtime libraries"
)
if [[ -f $SDK/bin/vesk-mqtt.exe ]]; then
    notices+=(
        "mosquitto/LICENSE.txt|Eclipse Public License 2.0|libmosquitto, "
        "mosquitto/epl-v20|Eclipse Public License - v 2.0|libmosquitto, "
        "mosquitto/edl-v10|Eclipse Distribution License - v 1.0|libmosquitto, "
        "mosquitto/NOTICE.md|# Notices for Mosquitto|libmosquitto, "
        "mosquitto/copyright|Upstream-Name: mosquitto|libmosquitto, "
        "openssl/LICENSE.txt|Apache License|OpenSSL"
        "openssl/copyright|Upstream-Name: OpenSSL|OpenSSL"
        "nanopb/LICENSE.txt|Petteri Aimonen|nanopb, "
        "nanopb/copyright|Upstream-Name: nanopb|nanopb, "
    )
fi
if grep -aqF "default-src 'none'" "$SDK/bin/vesk.exe"; then
    notices+=(
        "cpp-httplib/LICENSE|The MIT License|cpp-httplib, "
        "cpp-httplib/copyright|Upstream-Name: cpp-httplib|cpp-httplib, "
        "uplot/LICENSE|The MIT License|uPlot, "
    )
fi
for entry in "${notices[@]}"; do
    IFS='|' read -r file text component <<<"$entry"
    check "the package holds the licence notice $file" grep -qF -- "$text" "$LICENSES/$file"
    # The component's entry: its name, then a version, then where its texts are.
    # shellcheck disable=SC2016  # the awk program's own fields
    check "NOTICE.txt names $file under its component with a version" \
        awk -v name="$component" -v folder="${file%%/*}/" '
            index($0, name) == 1 { entry = 1; next }
            /^[^ ]/ { entry = 0 }
            entry && /^    Version: +[0-9]/ { version = 1 }
            entry && version && /^    Texts:/ && index($0, folder) { found = 1 }
            END { exit !found }' "$LICENSES/NOTICE.txt"
done
check "NOTICE.txt has every value filled in" bash -c "[[ -f '$LICENSES/NOTICE.txt' ]] && ! grep -q '@[A-Z_]*@' '$LICENSES/NOTICE.txt'"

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

# A client project finds the package and builds; here warnings fail the
# build, as in the project's own builds (the example itself leaves that to
# its user).
cmake -S "$SRC/examples/client" -B "$WORK/client" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$SDK/share/vesk/mingw-i686.cmake" -DCMAKE_C_FLAGS=-Werror \
    -DVesk_DIR="$SDK/lib/cmake/Vesk" >"$WORK/client-configure.log" 2>&1
check "the example client configures against the package" test $? -eq 0 || cat "$WORK/client-configure.log" >&2
cmake --build "$WORK/client" >"$WORK/client-build.log" 2>&1
check "the example client builds" test $? -eq 0 || cat "$WORK/client-build.log" >&2

# The C++ example as installed, with the wrapper from the package.
cmake -S "$SDK/share/vesk/examples/cpp" -B "$WORK/cpp" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$SDK/share/vesk/mingw-i686.cmake" -DCMAKE_CXX_FLAGS=-Werror \
    -DVesk_DIR="$SDK/lib/cmake/Vesk" >"$WORK/cpp-configure.log" 2>&1 &&
    cmake --build "$WORK/cpp" >"$WORK/cpp-build.log" 2>&1
check "the installed C++ example builds against the package" test $? -eq 0 ||
    cat "$WORK/cpp-configure.log" "$WORK/cpp-build.log" >&2

# The Pascal example as installed, with the package's unit.
if FPC_DIR=$(bash "$SRC/scripts/fpc-win32.sh"); then
    mkdir -p "$WORK/pascal"
    "$FPC_DIR/bin/ppc386" -n "@$FPC_DIR/win32.cfg" -Fu"$SDK/share/vesk/pascal" -FU"$WORK/pascal" \
        -FE"$WORK/pascal" "$SDK/share/vesk/examples/pascal/vesk_example.pas" >"$WORK/pascal.log" 2>&1
    check "the installed Pascal example compiles with the package's unit" test $? -eq 0 ||
        cat "$WORK/pascal.log" >&2
else
    check "Free Pascal for i386-win32 is there (scripts/fpc-win32.sh)" false
fi

# It runs with the package's bin and the testbed's on its path, against the
# package's simulator, as the guide's Getting started does.
export WINEPATH="Z:${SDK//\//\\}\\bin;Z:${SDK//\//\\}\\testbed\\bin"
sim_start "$SDK/testbed/bin" "$SDK/share/vesk/examples/plant.csv" || exit 1
status=0
"$VESK_WINE_RUN" "$WINEPREFIX" "$WORK/client/vesk-example.exe" Pump1 </dev/null >"$WORK/run.out" 2>&1 || status=$?
cat "$WORK/run.out"
check "the example client runs and reads its write back" test "$status" -eq 0
check "the example client wrote 42.5" grep -q '^Pump1.HiLimit is now 42.5' "$WORK/run.out"
for example in cpp/vesk-cpp-example.exe pascal/vesk_example.exe; do
    status=0
    "$VESK_WINE_RUN" "$WINEPREFIX" "$WORK/$example" Pump1 </dev/null >"$WORK/run.out" 2>&1 || status=$?
    cat "$WORK/run.out"
    check "$example runs from the package and reads its write back" test "$status" -eq 0
    check "$example wrote 42.5" grep -q '^Pump1.HiLimit is now 42.500' "$WORK/run.out"
done
sim_stop
check "the simulator quit cleanly" test $? -eq 0

# The header as the archive ships it: a client compiles cleanly in every
# language standard, whichever it includes first and however it configures
# <windows.h>, and keeps what <windows.h> gives it (header_client.c).
cmake --build "$BUILD" --target dist >"$WORK/dist.log" 2>&1
check "the dist target packs the SDK" test $? -eq 0 || cat "$WORK/dist.log" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
mkdir -p "$WORK/unpacked"
tar -xzf "$SRC/dist/vesk-sdk-$version.tar.gz" -C "$WORK/unpacked"
check "the archive unpacks with its header" test -f "$WORK/unpacked/vesk-sdk-$version/include/vesk.h"
compile_client() {
    local standard=$1
    shift
    local compiler=i686-w64-mingw32-gcc-posix language=c
    if [[ $standard == c++* ]]; then
        compiler=i686-w64-mingw32-g++-posix
        language=c++
    fi
    "$compiler" -x "$language" -std="$standard" -Wall -Wextra -pedantic -Werror -fsyntax-only \
        -I"$WORK/unpacked/vesk-sdk-$version/include" "$@" "$SRC/tests/win32/header_client.c"
}
# The 64 compiles run four at a time; each leaves its exit code and output.
mkdir -p "$WORK/matrix"
configurations=()
for standard in c89 c99 c++98 c++17; do
    for order in "" -DVESK_FIRST; do
        for lean in "" "-DWIN32_LEAN_AND_MEAN -DCLIENT_LEAN"; do
            for strict in "" -DSTRICT; do
                for unicode in "" "-DUNICODE -D_UNICODE"; do
                    configurations+=("$standard $order $lean $strict $unicode")
                done
            done
        done
    done
done
for n in "${!configurations[@]}"; do
    while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
    # Each configuration splits into the standard and its options.
    read -r -a words <<<"${configurations[$n]}"
    (
        compile_client "${words[@]}" >"$WORK/matrix/$n.out" 2>&1
        echo $? >"$WORK/matrix/$n.rc"
    ) &
done
wait
for n in "${!configurations[@]}"; do
    check "the header compiles as ${configurations[$n]}" test "$(cat "$WORK/matrix/$n.rc")" -eq 0 ||
        cat "$WORK/matrix/$n.out" >&2
done

checks_end
