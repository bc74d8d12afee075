#!/usr/bin/env bash
# Builds OpenSSL's libraries for the Windows build (i686 mingw-w64, static,
# the x86 assembler kept) from Debian's `openssl` source package, for
# libmosquitto's TLS, and caches the result outside the clone:
#
#   ${VESK_CACHE:-/var/cache/vesk}/openssl-<Debian version>-i686-w64-mingw32/
#       include/openssl/*.h   lib/libssl.a lib/libcrypto.a
#       licenses/openssl/     LICENSE.txt and Debian's copyright file, from
#                             the source that was built
#
# The newest version whose source the mirror has is used; a cache that is
# already there for it is used as it is, save that one made before the
# licence notices were kept gets them from that version's source, fetched
# again for them alone (no rebuild). Prints the cache folder on its last
# line. Debian's patch pic.patch (position-independent code for ELF) does not
# assemble for a PE target and is reversed first (no-asm if it cannot be).
# Links need ws2_32, crypt32 and advapi32 besides. VESK_BUILD_JOBS sets
# make's jobs (default: nproc).
# Runs as root, or through sudo.
# shellcheck disable=SC2154  # as_root, version, prefix and cached come from debian-source.sh
set -euo pipefail

cache=${VESK_CACHE:-/var/cache/vesk}
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
jobs=${VESK_BUILD_JOBS:-$(nproc)}
# The licence texts in the source besides debian/copyright.
notices=(LICENSE.txt)

cache_lock "$cache" openssl

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl_prefix() { echo "$cache/openssl-$1-i686-w64-mingw32"; }
openssl_cached() { [[ -f $1/lib/libssl.a && -f $1/lib/libcrypto.a && -f $1/include/openssl/ssl.h ]]; }
debian_source_pick openssl "$work" openssl_prefix openssl_cached || exit 1
if ((cached)); then
    debian_source_add_notices openssl "$version" "$prefix" "$work" "${notices[@]}" || exit 1
    echo "build-openssl.sh: cached"
    echo "$prefix"
    exit 0
fi

# The patch's ELF-only code does not assemble for Windows. Should a later
# version's patch no longer come off cleanly, build without the assembler.
cd "$work/src"
asm=()
if [[ -f debian/patches/pic.patch ]]; then
    if patch -R -p1 -s --dry-run <debian/patches/pic.patch >/dev/null; then
        patch -R -p1 -s <debian/patches/pic.patch
    else
        echo "build-openssl.sh: pic.patch does not reverse; building with no-asm" >&2
        asm=(no-asm)
    fi
fi
./Configure mingw no-shared no-tests "${asm[@]}" --cross-compile-prefix=i686-w64-mingw32- \
    --prefix="$work/install" --libdir=lib --openssldir="C:/Program Files (x86)/Common Files/SSL" >"$work/configure.log"
make -j "$jobs" build_libs >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; exit 1; }
make install_dev >"$work/install.log" 2>&1 || { tail -n 30 "$work/install.log" >&2; exit 1; }

"${as_root[@]}" rm -rf "$prefix.tmp"
"${as_root[@]}" mkdir -p "$prefix.tmp/lib"
"${as_root[@]}" cp -r "$work/install/include" "$prefix.tmp/"
"${as_root[@]}" cp "$work/install/lib/libssl.a" "$work/install/lib/libcrypto.a" "$prefix.tmp/lib/"
debian_source_notices "$work/src" "$prefix.tmp/licenses/openssl" "${notices[@]}"
"${as_root[@]}" rm -rf "$prefix"
"${as_root[@]}" mv "$prefix.tmp" "$prefix"
echo "build-openssl.sh: built OpenSSL $version"
echo "$prefix"
