#!/usr/bin/env bash
# Builds libmosquitto, Eclipse Mosquitto's MQTT client library, for the
# Windows build (i686 mingw-w64, static, no TLS yet) from Debian's `mosquitto`
# source package, and caches the result outside the clone:
#
#   ${VESK_CACHE:-/var/cache/vesk}/mosquitto-<Debian version>-i686-w64-mingw32/
#       include/mosquitto.h   lib/libmosquitto_static.a
#
# A cache that is already there is used as it is. Prints the cache folder on
# its last line. Enables the deb-src entries of the configured Debian sources
# and installs dpkg-dev to fetch the source. Runs as root, or through sudo.
# Links need -DLIBMOSQUITTO_STATIC, ws2_32 and winpthreads.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${VESK_CACHE:-/var/cache/vesk}

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
else
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# apt-cache showsrc needs the source lists; turn on deb-src wherever only deb
# is configured (deb822 .sources files and one-line .list files).
enable_deb_src() {
    local changed=0 file
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        if grep -q '^Types: deb$' "$file"; then
            "${as_root[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' "$file"
            changed=1
        fi
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        if grep -q '^deb ' "$file" && ! grep -q '^deb-src ' "$file"; then
            "${as_root[@]}" sed -i 's/^deb \(.*\)$/deb \1\ndeb-src \1/' "$file"
            changed=1
        fi
    done
    return $((1 - changed))
}

version=$(apt-cache showsrc mosquitto 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
if [[ -z $version ]]; then
    enable_deb_src || true
    "${as_root[@]}" apt-get update
    version=$(apt-cache showsrc mosquitto | sed -n 's/^Version: //p' | sort -V | tail -n 1)
fi
[[ -n $version ]] || { echo "build-mosquitto.sh: no source package mosquitto" >&2; exit 1; }

prefix=$cache/mosquitto-$version-i686-w64-mingw32
if [[ -f $prefix/lib/libmosquitto_static.a && -f $prefix/include/mosquitto.h ]]; then
    echo "build-mosquitto.sh: cached"
    echo "$prefix"
    exit 0
fi

if ! command -v dpkg-source >/dev/null; then
    "${as_root[@]}" apt-get install -y dpkg-dev
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source --download-only "mosquitto=$version" >/dev/null 2>&1 &&
    dpkg-source -x ./*.dsc src >/dev/null)

cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DWITH_STATIC_LIBRARIES=ON -DWITH_LIB_CPP=OFF \
    -DWITH_TLS=OFF -DWITH_TLS_PSK=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF \
    -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF \
    -DWITH_CJSON=OFF -DWITH_SOCKS=OFF -DWITH_UNIX_SOCKETS=OFF >"$work/configure.log"
cmake --build "$work/build" --target libmosquitto_static >"$work/build.log"

"${as_root[@]}" mkdir -p "$prefix.tmp/include" "$prefix.tmp/lib"
"${as_root[@]}" cp "$work/src/include/mosquitto.h" "$work/src/include/mqtt_protocol.h" "$prefix.tmp/include/"
"${as_root[@]}" cp "$work/build/lib/libmosquitto_static.a" "$prefix.tmp/lib/"
"${as_root[@]}" rm -rf "$prefix"
"${as_root[@]}" mv "$prefix.tmp" "$prefix"
echo "build-mosquitto.sh: built libmosquitto $version"
echo "$prefix"
