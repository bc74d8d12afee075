#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix; the build uses
# it as CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test through it.
#
#   wine-run.sh <prefix-dir> <program.exe> [args...]
#   wine-run.sh <prefix-dir> --init        (create the prefix, run nothing)
#
# The prefix is created once (wineboot -i, the null graphics driver, so no
# display is needed and no window ever shows); a lock keeps two tests that
# start together from creating it twice. The program's exit code is passed
# through.
set -euo pipefail

prefix=${1:?usage: wine-run.sh <prefix-dir> <program.exe> [args...] | --init}
shift
case $prefix in
    /*) ;;
    *) echo "wine-run.sh: the prefix must be an absolute path: $prefix" >&2; exit 2 ;;
esac

export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEARCH=win32
# Wine must not try to install Mono or Gecko (it would download or prompt).
export WINEDLLOVERRIDES="mscoree=;mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

ready=$prefix/.vesk-prefix-ready
if [[ ! -e $ready ]]; then
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    if [[ ! -e $ready ]]; then
        # A prefix left half-made by an interrupted creation is made again.
        if [[ -e $prefix/system.reg || -e $prefix/drive_c ]]; then
            rm -rf "$prefix"
        elif [[ -e $prefix ]] && [[ -n $(ls -A "$prefix") ]]; then
            echo "wine-run.sh: $prefix exists and is not a Wine prefix" >&2
            exit 2
        fi
        wineboot -i >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
        wineserver -w
        touch "$ready"
    fi
    flock -u 9
    exec 9>&-
fi

if [[ ${1:-} == --init ]]; then
    exit 0
fi

status=0
wine "$@" || status=$?
exit "$status"
