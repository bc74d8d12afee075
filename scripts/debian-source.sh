# Sourced by the scripts that build a library for mingw-w64 from a Debian
# source package (build-mosquitto.sh, build-openssl.sh). Sets `as_root` (the
# prefix of commands that need root) and defines:
#
#   debian_source_versions PACKAGE   the source package's versions, newest
#                                    first (turns on deb-src and runs
#                                    apt-get update when none is known)
#   debian_source_fetch PACKAGE VERSION DIR
#                                    downloads that version and unpacks it,
#                                    Debian's patches applied, to DIR/src;
#                                    fails when the mirror lacks a part of it
#   debian_source_notices SRC DEST FILE...
#                                    copies the licence texts FILE... of the
#                                    unpacked source SRC (paths inside it)
#                                    and its debian/copyright, under their
#                                    own names, to the folder DEST, which
#                                    they replace; fails when one is missing
#   notices_present DEST FILE...     whether DEST holds every one of them
#   debian_source_add_notices PACKAGE VERSION PREFIX DIR FILE...
#                                    gives the cache folder PREFIX the
#                                    notices of that version in
#                                    PREFIX/licenses/PACKAGE when it lacks
#                                    them (a cache made before they were
#                                    kept), fetching only the source to DIR
#   cache_lock FOLDER NAME           holds FOLDER/NAME.lock until the
#                                    script ends, so two builds of one
#                                    library on a machine do not race
#   debian_source_pick PACKAGE DIR PREFIX_OF IS_CACHED
#                                    walks the versions of PACKAGE, newest
#                                    first, to the first one that is cached
#                                    or whose source can be fetched to DIR;
#                                    sets `version`, `prefix` (what the
#                                    function PREFIX_OF prints for it) and
#                                    `cached` (1 when the function IS_CACHED
#                                    says PREFIX is a finished cache, and
#                                    nothing was fetched); fails, saying
#                                    why, when no version will do
# shellcheck shell=bash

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

debian_source_versions() {
    local package=$1 versions
    versions=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV -u)
    if [[ -z $versions ]]; then
        enable_deb_src || true
        "${as_root[@]}" apt-get update >&2
        versions=$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV -u)
    fi
    [[ -n $versions ]] || return 1
    echo "$versions"
}

debian_source_fetch() {
    local package=$1 version=$2 dir=$3
    if ! command -v dpkg-source >/dev/null; then
        "${as_root[@]}" apt-get install -y dpkg-dev >&2
    fi
    mkdir -p "$dir/download"
    (cd "$dir/download" && apt-get source --download-only "$package=$version" >/dev/null 2>&1 &&
        dpkg-source -x ./*.dsc "$dir/src" >/dev/null 2>&1)
}

debian_source_notices() {
    local src=$1 dest=$2 file
    shift 2
    for file in "$@" debian/copyright; do
        [[ -f $src/$file ]] || { echo "debian-source.sh: the source lacks $file" >&2; return 1; }
    done
    "${as_root[@]}" rm -rf "$dest.tmp"
    "${as_root[@]}" mkdir -p "$dest.tmp"
    for file in "$@" debian/copyright; do
        "${as_root[@]}" cp "$src/$file" "$dest.tmp/"
    done
    "${as_root[@]}" rm -rf "$dest"
    "${as_root[@]}" mv "$dest.tmp" "$dest"
}

notices_present() {
    local dest=$1 file
    shift
    for file in "$@" debian/copyright; do
        [[ -f $dest/${file##*/} ]] || return 1
    done
}

debian_source_add_notices() {
    local package=$1 version=$2 prefix=$3 dir=$4
    shift 4
    notices_present "$prefix/licenses/$package" "$@" && return 0
    debian_source_fetch "$package" "$version" "$dir" || {
        echo "debian-source.sh: the source of $package $version, for its licence notices, cannot be fetched" >&2
        return 1
    }
    debian_source_notices "$dir/src" "$prefix/licenses/$package" "$@" || return 1
    echo "debian-source.sh: added the licence notices of $package $version to the cache"
}

cache_lock() {
    "${as_root[@]}" mkdir -p "$1"
    "${as_root[@]}" touch "$1/$2.lock"
    exec 9<"$1/$2.lock"
    flock 9
}

# shellcheck disable=SC2034  # version, prefix and cached are for the caller
debian_source_pick() {
    local package=$1 dir=$2 prefix_of=$3 is_cached=$4 script=${0##*/} versions candidate
    versions=$(debian_source_versions "$package") ||
        { echo "$script: no source package $package" >&2; return 1; }
    version=
    prefix=
    cached=0
    for candidate in $versions; do
        prefix=$("$prefix_of" "$candidate")
        if "$is_cached" "$prefix"; then
            version=$candidate
            cached=1
            return 0
        fi
        if debian_source_fetch "$package" "$candidate" "$dir"; then
            version=$candidate
            return 0
        fi
        echo "$script: the source of $package $candidate cannot be fetched; trying an older one" >&2
        rm -rf "$dir/download" "$dir/src"
    done
    echo "$script: no version of $package's source can be fetched" >&2
    return 1
}
