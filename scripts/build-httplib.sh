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
# shellcheck disable=SC2154  # as_root, version, prefix and cached come from debian-source.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${VESK_CACHE:-/var/cache/vesk}
# shellcheck source=/dev/null
source "$root/scripts/debian-source.sh"
notices=(LICENSE)

cache_lock "$cache" cpp-httplib

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
httplib_prefix() { echo "$cache/cpp-httplib-$1"; }
httplib_cached() { [[ -f $1/include/httplib.h ]] && notices_present "$1/licenses/cpp-httplib" "${notices[@]}"; }
debian_source_pick cpp-httplib "$work" httplib_prefix httplib_cached || exit 1
if ((cached)); then
    echo "build-httplib.sh: cached"
    echo "$prefix"
    exit 0
fi

"${as_root[@]}" rm -rf "$prefix.tmp"
"${as_root[@]}" mkdir -p "$prefix.tmp/include"
"${as_root[@]}" cp "$work/src/httplib.h" "$prefix.tmp/include/"
debian_source_notices "$work/src" "$prefix.tmp/licenses/cpp-httplib" "${notices[@]}"
"${as_root[@]}" rm -rf "$prefix"
"${as_root[@]}" mv "$prefix.tmp" "$prefix"
echo "build-httplib.sh: cpp-httplib $version"
echo "$prefix"
