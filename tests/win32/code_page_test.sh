#!/usr/bin/env bash
# This file contains the test of how `vesk --json` decodes the runtime's
# texts: with the system's ANSI code page, not a fixed one. Under Wine a
# process takes its ANSI code page from the locale it starts in (LC_ALL), so
# each vesk.exe runs with its own: en_US gives 1252, ru_RU 1251 and ja_JP
# 932. The simulator holds message tags with the bytes of Windows-1252,
# Windows-1251 and Shift-JIS (932) texts; each is read under each code page
# and must come out as that code page's characters.
#
#   code_page_test.sh BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR
set -uo pipefail

BIN=$1
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
checks_start codepage "$@"

# A failed check shows what the last vesk read printed.
check_details() {
    sed 's/^/  got: /' "$WORK/out" >&2
}

# The texts as bytes: "Café €œ", "Привет" and "日本ｱ" in their code pages.
{
    printf 'name,type,value\n'
    printf 'Western,message,Caf\xe9 \x80\x9c\n'
    printf 'Cyrillic,message,\xcf\xf0\xe8\xe2\xe5\xf2\n'
    printf 'Japanese,message,\x93\xfa\x96\x7b\xb1\n'
} >"$WORK/tags.csv"

# locale, tag, the JSON text of its value under that locale's code page
cases=(
    "en_US.UTF-8 Western Caf\\u00e9 \\u20ac\\u0153"
    "ru_RU.UTF-8 Cyrillic \\u041f\\u0440\\u0438\\u0432\\u0435\\u0442"
    "ja_JP.UTF-8 Japanese \\u65e5\\u672c\\uff71"
    # The same bytes under another code page are that page's characters.
    "en_US.UTF-8 Cyrillic \\u00cf\\u00f0\\u00e8\\u00e2\\u00e5\\u00f2"
    "ru_RU.UTF-8 Western Caf\\u0439 \\u0402\\u045a"
    "en_US.UTF-8 Japanese \\u201c\\u00fa\\u2013{\\u00b1"
)

sim_start "$BIN" "$WORK/tags.csv" || exit 1
for entry in "${cases[@]}"; do
    read -r locale tag expected <<<"$entry"
    status=0
    LC_ALL=$locale "$VESK_WINE_RUN" "$WINEPREFIX" "$BIN/vesk.exe" read "$tag" --json \
        </dev/null >"$WORK/out" 2>&1 || status=$?
    check "$tag under $locale: vesk read exits 0" test "$status" -eq 0
    check "$tag under $locale reads as $expected" \
        grep -qF "\"point\":\"$tag\",\"type\":\"message\",\"value\":\"$expected\"" "$WORK/out"
done
sim_stop
check "the simulator quit cleanly" test $? -eq 0

checks_end
