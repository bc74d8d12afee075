#!/usr/bin/env bash
# This file contains the build of a Free Pascal cross compiler for i386-win32
# and its runtime library, from Debian's fpc-source with Debian's own Free
# Pascal (fp-compiler, fp-utils), so that the Pascal client of the SDK can be
# compiled and run under Wine. Debian's source tree lacks the Makefiles, the
# compiler's message files and rtl/i386/makefile.cpu: fpcmake makes the
# Makefiles again, the message files come with fp-compiler, and makefile.cpu
# only has to name the i386 include files.
#
#   bash scripts/fpc-win32.sh        build unless built; print the directory
#
# The result, in ${VESK_FPC_CACHE:-/var/cache/vesk}/fpc-<version> (for a user
# who may not write there, ~/.cache/vesk), outside any checkout:
#   bin/ppc386              the compiler (a Linux program)
#   units/i386-win32/rtl/   the Windows runtime units
#   win32.cfg               options for a Windows program: ppc386 -n @win32.cfg x.pas
# Takes about 15 s once; afterwards it only prints the directory.
set -euo pipefail

command -v fpc >/dev/null || {
    echo "fpc-win32.sh: no Free Pascal (Debian packages fp-compiler, fp-utils, fpc-source)" >&2
    exit 1
}
version=$(fpc -iV)
source_dir=/usr/share/fpcsrc/$version
# The host compiler (ppcx64 on amd64) lives beside the message files.
host_compiler=$(readlink -f "$(command -v "ppc$(fpc -iSP | sed 's/x86_64/x64/')")")
message_dir=$(dirname "$host_compiler")/msg
# A user who may not write /var/cache builds in a cache of their own.
cache_root=${VESK_FPC_CACHE:-/var/cache/vesk}
if [[ -z ${VESK_FPC_CACHE:-} && ! -x $cache_root/fpc-$version/bin/ppc386 ]] &&
    ! { mkdir -p "$cache_root" && [[ -w $cache_root ]]; } 2>/dev/null; then
    cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/vesk
fi
cache=$cache_root/fpc-$version

ready() { [[ -x $cache/bin/ppc386 && -f $cache/units/i386-win32/rtl/system.ppu && -f $cache/win32.cfg ]]; }

if ready; then
    echo "$cache"
    exit 0
fi
for needed in "$source_dir/compiler" "$source_dir/rtl" "$message_dir"; do
    [[ -d $needed ]] || {
        echo "fpc-win32.sh: $needed is missing (Debian packages fpc-source, fp-compiler)" >&2
        exit 1
    }
done

mkdir -p "$(dirname "$cache")"
exec 9>"$cache.lock"
flock 9
if ready; then
    echo "$cache"
    exit 0
fi

work=$(mktemp -d "$cache.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/build.log
src=$work/src
mkdir -p "$src"
cp -a "$source_dir/compiler" "$source_dir/rtl" "$src/"
cp -a "$message_dir" "$src/compiler/msg"
(
    cd "$src/rtl/i386"
    printf 'CPUINCNAMES=%s\n' "$(find . -maxdepth 1 -name '*.inc' -printf '%f ' | sort)"
) >"$src/rtl/i386/makefile.cpu"

{
    (cd "$src/compiler" && fpcmake -Tall -r -w)
    (cd "$src/rtl" && fpcmake -Tall -r -w)
    make -C "$src/compiler" i386 FPC="$host_compiler"
    make -C "$src/rtl/win32" all FPC="$src/compiler/ppc386" OS_TARGET=win32 CPU_TARGET=i386
} >"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    echo "fpc-win32.sh: the build failed (log above)" >&2
    exit 1
}

out=$work/out
mkdir -p "$out/bin" "$out/units/i386-win32"
cp "$src/compiler/ppc386" "$out/bin/"
cp -a "$src/rtl/units/i386-win32" "$out/units/i386-win32/rtl"
cat >"$out/win32.cfg" <<EOF
# Free Pascal options for an i386 Windows program (made by scripts/fpc-win32.sh)
-Twin32
-Pi386
-Fu$cache/units/i386-win32/rtl
EOF
rm -rf "$cache"
mv "$out" "$cache"
echo "$cache"
