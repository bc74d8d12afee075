#!/usr/bin/env bash
# The bridge's Sparkplug B payloads against an independent codec: what the
# bridge's encoder writes (sparkplug_payloads, host-built) decoded by the npm
# registry's sparkplug-payload (check_payloads.js), and the commands that
# codec encodes read by the bridge's decoder. Needs tests/sparkplug's
# node_modules (npm ci there; scripts/install-deps.sh does it).
# Usage: host_check.sh PATH/TO/sparkplug_payloads
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$1
[[ -d $here/node_modules/sparkplug-payload ]] ||
    { echo "host_check.sh: no $here/node_modules (npm ci there)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" write "$work"
node "$here/check_payloads.js" "$work"

node "$here/encode_commands.js" "$work"
passed=0
failed=0
expect() {
    if [[ $2 == "$3" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: %s\n--- got\n%s\n--- expected\n%s\n' "$1" "$2" "$3"
    fi
}
expect "NCMD rebirth" "$("$program" command spBv1.0/Plant1/NCMD/hmi1 "$work/tahu_ncmd.bin")" "rebirth"
expect "DCMD writes" "$("$program" command spBv1.0/Plant1/DCMD/hmi1/runtime "$work/tahu_dcmd.bin")" \
    "write Motor1Run 0
write Pump1 42.5
write BatchCount -7
write Banner Line B down
refused no metric with alias 9"
echo "$passed passed, $failed failed"
((failed == 0))
