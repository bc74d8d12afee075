#!/usr/bin/env bash
# This file contains the packing of the SDK: it builds the Windows preset
# (or the build directory given) and runs its `dist` target, which installs
# the package into a staging directory and packs it as
# dist/vesk-sdk-<version>.tar.gz. Prints the archive's path.
#
#   bash scripts/dist.sh [BUILD_DIR]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
source scripts/cmake-cache.sh
if [[ $# -ge 1 ]]; then
    BUILD=$(realpath -m "$1")
    vesk_forget_moved_cache "$BUILD"
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
    BUILD=$ROOT/build/win32
    vesk_forget_moved_cache "$BUILD"
    cmake --preset win32 >/dev/null
fi
cmake --build "$BUILD"
cmake --build "$BUILD" --target dist
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
archive=$ROOT/dist/vesk-sdk-$version.tar.gz
[[ -f $archive ]] || { echo "dist.sh: $archive was not made" >&2; exit 1; }
echo "$archive"
