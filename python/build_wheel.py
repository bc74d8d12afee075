"""Builds the package's wheel with setuptools and wheel alone: no pip, no
network, nothing written into the source tree.

    python3 build_wheel.py VERSION OUT_DIR

The version is the library's (include/vesk.h), given by the caller, so the
package carries no copy of it. Prints the wheel's path.
"""

from __future__ import annotations

import contextlib
import io
import os
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def main(argv: list) -> int:
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    version, out = argv[1], Path(argv[2]).resolve()
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="vesk-wheel-") as d:
        src = Path(d) / "src"
        src.mkdir()
        for name in ("pyproject.toml", "README.md"):
            shutil.copy(HERE / name, src / name)
        shutil.copytree(HERE / "vesk", src / "vesk", ignore=shutil.ignore_patterns("__pycache__"))
        (src / "VERSION").write_text(version + "\n", encoding="ascii")
        os.chdir(src)
        sys.path.insert(0, str(src))
        from setuptools import build_meta

        # setuptools talks a lot; what it said is shown only when it fails.
        said = io.StringIO()
        try:
            with contextlib.redirect_stdout(said), contextlib.redirect_stderr(said):
                name = build_meta.build_wheel(str(out))
        except BaseException:
            sys.stderr.write(said.getvalue())
            raise
    print(out / name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
