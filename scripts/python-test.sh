#!/usr/bin/env bash
# Runs the Python package's tests (python/tests, pytest) against vesk serve
# and the simulator of the Windows build under Wine. The package is
# installed into a venv of Debian's own python3 (another interpreter may come
# first on the PATH) that sees the system's pytest, without the network.
# Fails when pytest collects no test.
#
#   scripts/python-test.sh [WIN32_BUILD_DIR]     (default: build/win32)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/win32}
venv=$root/build/python-venv

if [[ ! -x $venv/bin/python ]]; then
    /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
# Built from a copy, so the build leaves nothing in the source tree.
rm -rf "$root/build/python-src"
mkdir -p "$root/build/python-src"
cp -r "$root/python/pyproject.toml" "$root/python/README.md" "$root/python/vesk" \
    "$root/build/python-src/"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps \
    --force-reinstall "$root/build/python-src"

set +e
VESK_WIN32_BUILD=$build "$venv/bin/python" -m pytest "$root/python/tests" -q -p no:cacheprovider
code=$?
set -e
if [[ $code -eq 5 ]]; then
    echo "python-test.sh: pytest collected no test" >&2
fi
WINEPREFIX=$build/wineprefix wineserver -k 2>/dev/null || true
exit "$code"
