#!/usr/bin/env bash
# Checks the tree's form: every tracked C and C++ source against the
# repository's .clang-format (clang-format from Debian), and every tracked
# shell script with shellcheck. Prints each file that fails; exits nonzero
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
if ! shellcheck "${scripts[@]}"; then
    echo "lint: shellcheck found problems"
    failed=1
fi
if ((failed == 0)); then
    echo "lint: ${#sources[@]} sources formatted, ${#scripts[@]} scripts clean"
fi
exit "$failed"
