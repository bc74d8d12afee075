#!/usr/bin/env bash
# Runs the Python package's tests (python/tests, pytest) against vesk serve
# and the simulator of the Windows build under Wine. The package is built as
# the wheel the SDK archive carries (python/build_wheel.py) and installed
# from it into a venv of Debian's own python3 (another interpreter may come
# first on the PATH) that sees the system's pytest, without the network.
# Fails when pytest collects no test.
#
#   scripts/python-test.sh [WIN32_BUILD_DIR]     (default: build/win32)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build/win32}")
venv=$root/build/python-venv

if [[ ! -x $venv/bin/python ]]; then
    /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
# The library's version, from the one place it is written.
version=$(sed -n 's/^#define VESK_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
    "$root/include/vesk.h" | paste -sd.)
rm -rf "$root/build/python-wheel"
wheel=$(/usr/bin/python3 "$root/python/build_wheel.py" "$version" "$root/build/python-wheel")
"$venv/bin/python" -m pip install --quiet --no-index --no-deps --force-reinstall "$wheel"

set +e
VESK_WIN32_BUILD=$build "$venv/bin/python" -m pytest "$root/python/tests" -q -p no:cacheprovider
code=$?
set -e
if [[ $code -eq 5 ]]; then
    echo "python-test.sh: pytest collected no test" >&2
fi
# Stopped and waited for, so a run that follows finds no server going away.
WINEPREFIX=$build/wineprefix wineserver -k 2>/dev/null || true
WINEPREFIX=$build/wineprefix wineserver -w 2>/dev/null || true
exit "$code"
