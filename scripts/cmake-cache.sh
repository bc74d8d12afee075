# shellcheck shell=bash
# This file contains a shell function, sourced by the scripts that configure
# a build, for a checkout that was copied or moved together with its build/
# folder: CMake refuses a cache that was made for another directory.
#
#   vesk_forget_moved_cache BUILD_DIR [SOURCE_DIR]
#
# When BUILD_DIR's CMakeCache.txt was made for another build directory, or
# for another source directory than SOURCE_DIR (by default this checkout),
# removes the cache and CMake's own files, so that the next configure starts
# afresh there; the build's outputs stay and are rebuilt as needed. A cache
# made here is left alone.
vesk_forget_moved_cache() {
    local build=$1 cache=$1/CMakeCache.txt made_build made_source source
    [[ -f $cache ]] || return 0
    source=$(realpath -m "${2:-$(dirname "${BASH_SOURCE[0]}")/..}")
    made_build=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
    made_source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    if [[ -n $made_build && $(realpath -m "$made_build") == "$(realpath -m "$build")" &&
        -n $made_source && $(realpath -m "$made_source") == "$source" ]]; then
        return 0
    fi
    echo "the CMake cache in $build was made for ${made_build:-another directory}: configuring afresh" >&2
    rm -rf "$cache" "$build/CMakeFiles"
}
