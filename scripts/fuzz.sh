#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp, with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang) and runs each for a bounded time from
# its seed corpus in fuzz/corpus/<target>/. Any finding (a crash, a
# sanitizer report, a failed check, a hang, running out of memory) fails
# the script; the input that caused it is kept in the build directory and
# named in the output. Prints the executions of each target.
#
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (default 40) each
#   scripts/fuzz.sh extra_data      one target
#
# The targets are the preset fuzz's build (build/fuzz).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
seconds=${FUZZ_SECONDS:-40}

cd "$root"
# shellcheck source=scripts/cmake-cache.sh
source scripts/cmake-cache.sh
vesk_forget_moved_cache "$build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for src in "$root"/fuzz/*_fuzz.cpp; do
        name=$(basename "$src" .cpp)
        targets+=("${name%_fuzz}")
    done
fi

failed=0
summary=()
for target in "${targets[@]}"; do
    exe="$build/${target}_fuzz"
    seeds="$root/fuzz/corpus/$target"
    work="$build/corpus/$target"
    artifacts="$build/artifacts/$target/"
    log="$build/$target.log"
    mkdir -p "$work" "$artifacts"
    echo "== fuzzing $target for ${seconds}s"
    # New inputs go to the work corpus; the seeds in the tree stay as they are.
    set +e
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4200 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds" >"$log" 2>&1
    status=$?
    set -e
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ $status -ne 0 ]; then
        failed=1
        echo "!! $target: finding (exit $status); log $log"
        grep -E "ERROR|runtime error|check failed|Test unit written|SUMMARY" "$log" | head -20 || true
        summary+=("$target: FAILED after ${runs:-?} executions")
    else
        summary+=("$target: ${runs:-?} executions, no finding")
    fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit $failed
