#!/usr/bin/env bash
# Builds libmosquitto, Eclipse Mosquitto's MQTT client library, for the
# Windows build (i686 mingw-w64, static, TLS through OpenSSL) from Debian's
# `mosquitto` source package, against the OpenSSL of scripts/build-openssl.sh,
# and caches the result outside the clone, OpenSSL's libraries beside it:
#
#   ${VESK_CACHE:-/var/cache/vesk}/mosquitto-<Debian version>-openssl-<its Debian version>-i686-w64-mingw32/
#       include/mosquitto.h include/openssl/*.h
#       lib/libmosquitto_static.a lib/libssl.a lib/libcrypto.a
#       licenses/mosquitto/   LICENSE.txt, epl-v20, edl-v10, NOTICE.md and
#                             Debian's copyright file, from the source built
#       licenses/openssl/     OpenSSL's, from its cache
#
# A cache that is already there is used as it is, save that one made before
# the licence notices were kept gets them: OpenSSL's from its cache, and
# libmosquitto's from that version's source, fetched again for them alone
# (no rebuild). Prints the cache folder on
# its last line. Enables the deb-src entries of the configured Debian sources
# and installs dpkg-dev to fetch the source. Runs as root, or through sudo.
# Links need -DLIBMOSQUITTO_STATIC, ws2_32, crypt32, advapi32 and winpthreads.
# VESK_BUILD_JOBS sets the jobs of the build (default: nproc).
# shellcheck disable=SC2154  # as_root, version, prefix and cached come from debian-source.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${VESK_CACHE:-/var/cache/vesk}
# shellcheck source=/dev/null
source "$root/scripts/debian-source.sh"
jobs=${VESK_BUILD_JOBS:-$(nproc)}
# The licence texts in the source besides debian/copyright.
notices=(LICENSE.txt epl-v20 edl-v10 NOTICE.md)

openssl=$(bash "$root/scripts/build-openssl.sh" | tail -n 1)
openssl_version=${openssl##*/openssl-}
openssl_version=${openssl_version%-i686-w64-mingw32}

# OpenSSL's notices, as its cache has them, into the folder $1.
copy_openssl_notices() {
    "${as_root[@]}" rm -rf "$1/licenses/openssl.tmp"
    "${as_root[@]}" mkdir -p "$1/licenses"
    "${as_root[@]}" cp -r "$openssl/licenses/openssl" "$1/licenses/openssl.tmp"
    "${as_root[@]}" rm -rf "$1/licenses/openssl"
    "${as_root[@]}" mv "$1/licenses/openssl.tmp" "$1/licenses/openssl"
}

cache_lock "$cache" mosquitto

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mosquitto_prefix() { echo "$cache/mosquitto-$1-openssl-$openssl_version-i686-w64-mingw32"; }
mosquitto_cached() {
    [[ -f $1/lib/libmosquitto_static.a && -f $1/lib/libssl.a && -f $1/include/mosquitto.h ]]
}
debian_source_pick mosquitto "$work" mosquitto_prefix mosquitto_cached || exit 1
if ((cached)); then
    debian_source_add_notices mosquitto "$version" "$prefix" "$work" "${notices[@]}" || exit 1
    if ! diff -rq "$openssl/licenses/openssl" "$prefix/licenses/openssl" >/dev/null 2>&1; then
        copy_openssl_notices "$prefix"
        echo "build-mosquitto.sh: added OpenSSL's licence notices to the cache"
    fi
    echo "build-mosquitto.sh: cached"
    echo "$prefix"
    exit 0
fi

cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DWITH_STATIC_LIBRARIES=ON -DWITH_LIB_CPP=OFF \
    -DWITH_TLS=ON -DWITH_TLS_PSK=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF \
    -DOPENSSL_INCLUDE_DIR="$openssl/include" \
    -DSSL_EAY="$openssl/lib/libssl.a" -DLIB_EAY="$openssl/lib/libcrypto.a" \
    -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF \
    -DWITH_CJSON=OFF -DWITH_SOCKS=OFF -DWITH_UNIX_SOCKETS=OFF >"$work/configure.log"
cmake --build "$work/build" --target libmosquitto_static --parallel "$jobs" >"$work/build.log"

"${as_root[@]}" rm -rf "$prefix.tmp"
"${as_root[@]}" mkdir -p "$prefix.tmp/include" "$prefix.tmp/lib"
"${as_root[@]}" cp "$work/src/include/mosquitto.h" "$work/src/include/mqtt_protocol.h" "$prefix.tmp/include/"
"${as_root[@]}" cp -r "$openssl/include/openssl" "$prefix.tmp/include/"
"${as_root[@]}" cp "$work/build/lib/libmosquitto_static.a" "$openssl/lib/libssl.a" "$openssl/lib/libcrypto.a" \
    "$prefix.tmp/lib/"
debian_source_notices "$work/src" "$prefix.tmp/licenses/mosquitto" "${notices[@]}"
copy_openssl_notices "$prefix.tmp"
"${as_root[@]}" rm -rf "$prefix"
"${as_root[@]}" mv "$prefix.tmp" "$prefix"
echo "build-mosquitto.sh: built libmosquitto $version with TLS (OpenSSL $openssl_version)"
echo "$prefix"
