"""Runs the simulator and ``vesk serve`` from the Windows build under Wine.

VESK_WIN32_BUILD names the build (default: build/win32 of this tree). Both
programs get VESK_TESTBED_INSTANCE=python, so they see each other and no
other test's; the server listens on a free loopback port picked here and
writes its token to a fresh temporary file.
"""

from __future__ import annotations

import json
import os
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VESK_WIN32_BUILD", ROOT / "build" / "win32"))
BIN = BUILD / "bin"
PREFIX = BUILD / "wineprefix"
WINE_RUN = ROOT / "cmake" / "wine-run.sh"
PLANT = ROOT / "examples" / "plant.csv"
ALLOW_WRITE = ["Pump1.*", "Status", "Tank1Level", "Motor1Run", "Odd.*"]


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class Raw:
    """One connection of newline-ended JSON, bytes as they are sent."""

    def __init__(self, port: int, timeout: float = 10.0) -> None:
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def send(self, data: bytes) -> None:
        self.sock.sendall(data)

    def line(self) -> Optional[Dict[str, Any]]:
        """The next line, or None when the server closed the connection."""
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def request(self, o: Any) -> Optional[Dict[str, Any]]:
        self.send((json.dumps(o) + "\n").encode())
        return self.line()

    def closed(self) -> bool:
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self) -> None:
        self.sock.close()


class Program:
    """A Windows program of the build under Wine, with pipes."""

    def __init__(self, exe: str, args: List[str]) -> None:
        env = dict(os.environ, VESK_TESTBED_INSTANCE="python")
        self.proc = subprocess.Popen(
            ["bash", str(WINE_RUN), str(PREFIX), str(BIN / exe)] + args,
            cwd=str(BIN),
            env=env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            bufsize=1,
        )
        self.lines: List[str] = []

    def read_until(self, part: str, timeout: float = 60.0) -> str:
        deadline = time.monotonic() + timeout
        assert self.proc.stdout is not None
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the program ended:\n" + "".join(self.lines))
            self.lines.append(line)
            if part in line:
                return line
        raise TimeoutError(f"no line with {part!r}:\n" + "".join(self.lines))

    def send(self, line: str) -> None:
        assert self.proc.stdin is not None
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self, quit_line: Optional[str] = None) -> None:
        try:
            if quit_line is not None:
                self.send(quit_line)
            assert self.proc.stdin is not None
            self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Simulator(Program):
    def __init__(self, tags: Path) -> None:
        super().__init__("ostrel-sim.exe", ["--tags", windows_path(tags), "--exit-on-eof"])
        self.read_until("ready:")
        self._marks = 0

    def command(self, line: str) -> None:
        """Runs a console command and waits until the simulator has done it."""
        self._marks += 1
        self.send(line)
        self.send(f"echo mark{self._marks}")
        self.read_until(f"mark{self._marks}")


class Server(Program):
    def __init__(self, port: int, token_file: Path, extra: Optional[List[str]] = None) -> None:
        args = ["serve", "--port", str(port), "--token-file", windows_path(token_file)]
        args += ["--allow-write"] + ALLOW_WRITE + (extra or []) + ["--exit-on-eof"]
        super().__init__("vesk.exe", args)
        self.port = port
        self.token_file = token_file
        self.read_until("listening on")


@pytest.fixture(scope="session")
def workdir() -> Iterator[Path]:
    with tempfile.TemporaryDirectory(prefix="vesk-python-") as d:
        yield Path(d)


# A tag whose type (200) has no fields: a field of it must be refused by
# every door before the library could show its assertion box.
ODD_TAG = "Odd,200,0\n"


@pytest.fixture(scope="session")
def simulator(workdir: Path) -> Iterator[Simulator]:
    if not (BIN / "vesk.exe").exists():
        pytest.fail(f"no Windows build at {BUILD} (cmake --preset win32 && cmake --build ...)")
    tags = workdir / "plant.csv"
    tags.write_bytes(PLANT.read_bytes() + ODD_TAG.encode("ascii"))
    sim = Simulator(tags)
    yield sim
    sim.stop("quit")


@pytest.fixture(scope="session")
def server(simulator: Simulator, workdir: Path) -> Iterator[Server]:
    srv = Server(free_port(), workdir / "serve-token")
    yield srv
    srv.stop()


@pytest.fixture()
def token(server: Server) -> str:
    return server.token_file.read_text(encoding="ascii").strip()
