#!/usr/bin/env bash
# Runs every test: installs the dependencies, checks the tree's form
# (scripts/lint.sh), then configures, builds and tests the presets host,
# host-asan and win32 (the Windows build, its tests under Wine), then the
# Python package's tests against vesk serve (scripts/python-test.sh), then runs
# each fuzz target for a bounded time (FUZZ_SECONDS, default 40, each). Prints ctest's summary of each preset at the end; exits
# nonzero when anything failed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(nproc)
presets=(host host-asan win32)
logs=$root/build/test-logs
mkdir -p "$logs"

failed=0
declare -A result

echo "==== lint: clang-format and shellcheck"
if bash scripts/lint.sh; then
    result[lint]="passed"
else
    result[lint]="FAILED"
    failed=1
fi
source scripts/cmake-cache.sh
for preset in "${presets[@]}"; do
    echo "==== $preset: configure, build, test"
    start=$SECONDS
    vesk_forget_moved_cache "$root/build/$preset"
    if ! cmake --preset "$preset"; then
        result[$preset]="configure FAILED"
        failed=1
        continue
    fi
    if ! cmake --build --preset "$preset" -j "$jobs"; then
        result[$preset]="build FAILED"
        failed=1
        continue
    fi
    if ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$logs/$preset.log"; then
        result[$preset]="passed"
    else
        result[$preset]="tests FAILED"
        failed=1
    fi
    result[$preset]+=" ($((SECONDS - start)) s)"
done

echo "==== python: the client package against vesk serve under Wine"
start=$SECONDS
if [[ ${result[win32]} != passed* && ${result[win32]} != "tests FAILED"* ]]; then
    result[python]="skipped (no Windows build)"
    failed=1
elif bash scripts/python-test.sh "$root/build/win32" 2>&1 | tee "$logs/python.log"; then
    result[python]="passed ($((SECONDS - start)) s)"
else
    result[python]="FAILED ($((SECONDS - start)) s)"
    failed=1
fi

echo "==== fuzz: each target for ${FUZZ_SECONDS:-40} s"
start=$SECONDS
if bash scripts/fuzz.sh 2>&1 | tee "$logs/fuzz.log"; then
    result[fuzz]="passed"
else
    result[fuzz]="FAILED"
    failed=1
fi
result[fuzz]+=" ($((SECONDS - start)) s)"

echo
echo "==== summary"
echo "lint: ${result[lint]}"
for preset in "${presets[@]}"; do
    echo "$preset: ${result[$preset]}"
    if [[ -f $logs/$preset.log ]]; then
        grep -E "tests passed|tests failed out of|Total Test time" "$logs/$preset.log" |
            sed 's/^/    /' || true
    fi
done
echo "python: ${result[python]}"
grep -E "passed|failed|error" "$logs/python.log" 2>/dev/null | tail -1 | sed 's/^/    /' || true
echo "fuzz: ${result[fuzz]}"
grep -E "^ *[a-z_]+: .*exec" "$logs/fuzz.log" | sed 's/^ */    /' || true
exit "$failed"
