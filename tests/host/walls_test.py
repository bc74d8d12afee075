#!/usr/bin/env python3
"""The walls between the components, as the build sets them: for every
source the build compiles, no header of a part its component may not touch
can be found through its include path (compile_commands.json of the build).

    walls_test.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import shlex
import sys

# A component's sources, and headers of parts it must not reach. Each header
# exists in the tree, so reaching it through the include path is a breach.
WALLS = [
    ("database/", ["platform/host/host.h", "testbed/tagdb/tagdb.h", "tools/vesk/options.h",
                   "sdk/recovery/vesk_recovery.h"]),
    ("diagnostics/", ["platform/host/host.h", "testbed/tagdb/tagdb.h", "tools/vesk/options.h"]),
    ("platform/win32/", ["database/vesk/state.h", "database/vesk/frame.h", "diagnostics/debug.h",
                         "platform/host/host.h", "testbed/tagdb/tagdb.h", "tools/vesk/options.h"]),
    ("platform/host/", ["database/vesk/state.h", "database/vesk/frame.h", "diagnostics/debug.h",
                        "testbed/halspt/sim_shared.h", "tools/vesk/options.h"]),
    ("testbed/", ["database/vesk/state.h", "database/vesk/point.h", "diagnostics/debug.h",
                  "platform/system.h", "platform/process.h", "platform/host/host.h",
                  "tools/vesk/options.h"]),
]


def include_dirs(entry):
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    dirs = []
    for i, arg in enumerate(args):
        for flag in ("-I", "-isystem", "-iquote"):
            if arg == flag and i + 1 < len(args):
                dirs.append(args[i + 1])
            elif arg.startswith(flag) and len(arg) > len(flag):
                dirs.append(arg[len(flag):])
    return [os.path.join(entry["directory"], d) for d in dirs]


def main():
    build, source = sys.argv[1], os.path.realpath(sys.argv[2])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    failures, checked = [], 0
    for entry in entries:
        path = os.path.relpath(os.path.realpath(entry["file"]), source)
        for prefix, forbidden in WALLS:
            if not path.startswith(prefix):
                continue
            checked += 1
            for d in include_dirs(entry):
                for header in forbidden:
                    if os.path.exists(os.path.join(d, header)):
                        failures.append(f"{path}: {header} is reachable through -I{d}")
    for line in failures:
        print("FAILED:", line)
    if checked == 0:
        print("FAILED: no walled source among the build's compile commands")
        return 1
    print(f"walls: {checked} sources checked, {len(failures)} breaches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
