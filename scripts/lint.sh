#!/usr/bin/env bash
# Checks the tree's form: every tracked C and C++ source against the
# repository's .clang-format (clang-format from Debian), and every tracked
# shell script with shellcheck, and that no source names a header past its
# component's wall (the include path is the wall; this says so plainly,
# before a build). Prints each file that fails; exits nonzero
# when any does. `scripts/lint.sh --fix` rewrites the C and C++ sources.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.inc')
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)

if [[ ${1:-} == --fix ]]; then
    clang-format -i "${sources[@]}"
    exit 0
fi

failed=0
unformatted=()
for source in "${sources[@]}"; do
    if ! clang-format --dry-run -Werror "$source" >/dev/null 2>&1; then
        unformatted+=("$source")
    fi
done
if ((${#unformatted[@]})); then
    echo "lint: not in the repository's format (scripts/lint.sh --fix):"
    printf '    %s\n' "${unformatted[@]}"
    failed=1
fi
# What each component's quoted includes may not name (cmake/walls.cmake
# draws what they may), and a path that climbs out with "..".
breaches=()
refuse() {
    local folder=$1 pattern=$2 hit
    while IFS= read -r hit; do
        breaches+=("$hit")
    done < <(printf '%s\n' "${sources[@]}" | grep "^$folder" |
        xargs -r grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($pattern)" || true)
}
refuse '' '[^"]*\.\./'
refuse 'catalogue/' 'database/|diagnostics/|platform/(win32|host|system|process|halspt|qfheap)|testbed/|tools/|sdk/'
refuse 'database/\|diagnostics/' 'platform/(win32|host)/|testbed/|tools/|sdk/'
refuse 'platform/' 'database/|diagnostics/|tools/|sdk/'
refuse 'platform/win32/' 'platform/host/|testbed/'
refuse 'platform/host/' 'platform/win32/|testbed/(halspt|qfheap|qfdebug|ostrel|tests|bench)/'
refuse 'testbed/' 'database/|diagnostics/|tools/|sdk/|platform/(win32|host)/|platform/(system|process)\.h'
if ((${#breaches[@]})); then
    echo "lint: an include crosses a component's wall (see cmake/walls.cmake):"
    printf '    %s\n' "${breaches[@]}"
    failed=1
fi
if ! shellcheck "${scripts[@]}"; then
    echo "lint: shellcheck found problems"
    failed=1
fi
if ((failed == 0)); then
    echo "lint: ${#sources[@]} sources formatted, ${#scripts[@]} scripts clean"
fi
exit "$failed"
