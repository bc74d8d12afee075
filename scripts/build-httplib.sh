#!/usr/bin/env bash
# Fetches cpp-httplib, the header-only HTTP library that `vesk serve --http`
# serves its page and API with, from Debian's `cpp-httplib` source package
# (the binary package ships a split header whose code is in a Linux library;
# the source has the whole header) and caches it outside the clone:
#
#   ${VESK_CACHE:-/var/cache/vesk}/cpp-httplib-<Debian version>/
#       include/httplib.h
#       licenses/cpp-httplib/   LICENSE and Debian's copyright file
#
# Debian's patches are applied. A cache that is already there is used as it
# is. Prints the cache folder on its last line. Enables the deb-src entries
# of the configured Debian sources and installs dpkg-dev to fetch the source.
# Runs as root, or through sudo. Windows links need ws2_32.
# shellcheck disable=SC2154  # as_root comes from debian-source.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${VESK_CACHE:-/var/cache/vesk}
# shellcheck source=/dev/null
source "$root/scripts/debian-source.sh"
notices=(LICENSE)

versions=$(debian_source_versions cpp-httplib) ||
    { echo "build-httplib.sh: no source package cpp-httplib" >&2; exit 1; }
cache_lock "$cache" cpp-httplib

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=
for candidate in $versions; do
    prefix=$cache/cpp-httplib-$candidate
    if [[ -f $prefix/include/httplib.h ]] && notices_present "$prefix/licenses/cpp-httplib" "${notices[@]}"; then
        echo "build-httplib.sh: cached"
        echo "$prefix"
        exit 0
    fi
    if debian_source_fetch cpp-httplib "$candidate" "$work"; then
        version=$candidate
        break
    fi
    echo "build-httplib.sh: the source of cpp-httplib $candidate cannot be fetched; trying an older one" >&2
    rm -rf "$work/download" "$work/src"
done
[[ -n $version ]] || { echo "build-httplib.sh: no version of cpp-httplib's source can be fetched" >&2; exit 1; }

"${as_root[@]}" rm -rf "$prefix.tmp"
"${as_root[@]}" mkdir -p "$prefix.tmp/include"
"${as_root[@]}" cp "$work/src/httplib.h" "$prefix.tmp/include/"
debian_source_notices "$work/src" "$prefix.tmp/licenses/cpp-httplib" "${notices[@]}"
"${as_root[@]}" rm -rf "$prefix"
"${as_root[@]}" mv "$prefix.tmp" "$prefix"
echo "build-httplib.sh: cpp-httplib $version"
echo "$prefix"
