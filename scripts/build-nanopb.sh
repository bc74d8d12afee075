#!/usr/bin/env bash
# Builds nanopb's runtime (pb_common.c, pb_encode.c, pb_decode.c), the
# Protocol Buffers library the MQTT bridge's Sparkplug B payloads go through,
# from Debian's `nanopb` source package, for the Windows build (i686
# mingw-w64) and for the host build, and caches the result outside the clone:
#
#   ${VESK_CACHE:-/var/cache/vesk}/nanopb-<Debian version>/
#       include/pb.h include/pb_common.h include/pb_encode.h include/pb_decode.h
#       i686-w64-mingw32/lib/libprotobuf-nanopb.a
#       host/lib/libprotobuf-nanopb.a
#       licenses/nanopb/      LICENSE.txt and Debian's copyright file
#
# Both libraries are built with PB_ENABLE_MALLOC (fields whose size is not
# bounded are allocated); code that includes the headers must define it too.
# The generator is Debian's `nanopb` package with `protobuf-compiler`
# (scripts/install-deps.sh), of the same version. A cache that is already
# there is used as it is. Prints the cache folder on its last line. Runs as
# root, or through sudo.
# shellcheck disable=SC2154  # as_root, version, prefix and cached come from debian-source.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${VESK_CACHE:-/var/cache/vesk}
# shellcheck source=/dev/null
source "$root/scripts/debian-source.sh"
notices=(LICENSE.txt)
headers=(pb.h pb_common.h pb_encode.h pb_decode.h)
sources=(pb_common.c pb_encode.c pb_decode.c)

cache_lock "$cache" nanopb

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nanopb_prefix() { echo "$cache/nanopb-$1"; }
nanopb_cached() {
    [[ -f $1/i686-w64-mingw32/lib/libprotobuf-nanopb.a && -f $1/host/lib/libprotobuf-nanopb.a &&
        -f $1/include/pb.h ]]
}
debian_source_pick nanopb "$work" nanopb_prefix nanopb_cached || exit 1
if ((cached)); then
    debian_source_add_notices nanopb "$version" "$prefix" "$work" "${notices[@]}" || exit 1
    echo "build-nanopb.sh: cached"
    echo "$prefix"
    exit 0
fi

# One static library per compiler, from the same three sources.
build_lib() {
    local cc=$1 ar=$2 out=$3 source
    mkdir -p "$out"
    for source in "${sources[@]}"; do
        "$cc" -O2 -DPB_ENABLE_MALLOC -I"$work/src" -c "$work/src/$source" -o "$out/${source%.c}.o"
    done
    "$ar" rcs "$out/libprotobuf-nanopb.a" "$out"/*.o
}
build_lib i686-w64-mingw32-gcc i686-w64-mingw32-ar "$work/build/i686-w64-mingw32"
build_lib cc ar "$work/build/host"

"${as_root[@]}" rm -rf "$prefix.tmp"
"${as_root[@]}" mkdir -p "$prefix.tmp/include" "$prefix.tmp/i686-w64-mingw32/lib" "$prefix.tmp/host/lib"
for header in "${headers[@]}"; do
    "${as_root[@]}" cp "$work/src/$header" "$prefix.tmp/include/"
done
"${as_root[@]}" cp "$work/build/i686-w64-mingw32/libprotobuf-nanopb.a" "$prefix.tmp/i686-w64-mingw32/lib/"
"${as_root[@]}" cp "$work/build/host/libprotobuf-nanopb.a" "$prefix.tmp/host/lib/"
debian_source_notices "$work/src" "$prefix.tmp/licenses/nanopb" "${notices[@]}"
"${as_root[@]}" rm -rf "$prefix"
"${as_root[@]}" mv "$prefix.tmp" "$prefix"
echo "build-nanopb.sh: built nanopb $version for i686-w64-mingw32 and the host"
echo "$prefix"
