"""``vesk serve`` left running among hostile and careless programs: idle
sockets that never show the token do not lock real clients out, messages
another process posts to its window neither stop it nor fake an outage, a
write the runtime refuses is that request's error alone, and its log tells
connections, refused tokens and writes."""

from __future__ import annotations

import json
import socket
import subprocess
import threading
import time
from pathlib import Path
from typing import Any, Dict, List, Optional

import pytest

from vesk import Client

from conftest import BIN, PREFIX, WINE_RUN, Raw, Server, Simulator, free_port


class Line(Raw):
    """A connection that also gathers what arrives within a time."""

    def lines_within(self, seconds: float) -> List[Dict[str, Any]]:
        """Every line that arrives within `seconds`."""
        out: List[Dict[str, Any]] = []
        deadline = time.monotonic() + seconds
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                out.append(json.loads(line))
            left = deadline - time.monotonic()
            if left <= 0:
                return out
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return out
            if not chunk:
                return out
            self.buffer += chunk


def authed(port: int, token: str) -> Line:
    c = Line(port)
    answer = c.request({"op": "auth", "token": token})
    assert answer is not None and answer["ok"], answer
    return c


class Hostile(threading.Thread):
    """Keeps `count` idle connections open that never send a byte, opening
    a new one whenever the server closes one."""

    def __init__(self, port: int, count: int) -> None:
        super().__init__(daemon=True)
        self.port = port
        self.count = count
        self.stop = threading.Event()
        self.opened = 0
        self.closed_by_server = 0

    def open_one(self) -> Optional[socket.socket]:
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
        except OSError:
            return None
        s.setblocking(False)
        self.opened += 1
        return s

    def run(self) -> None:
        socks: List[socket.socket] = []
        while not self.stop.is_set():
            while len(socks) < self.count and not self.stop.is_set():
                s = self.open_one()
                if s is None:
                    break
                socks.append(s)
            kept = []
            for s in socks:
                try:
                    data = s.recv(4096)
                except BlockingIOError:
                    kept.append(s)
                    continue
                except OSError:
                    data = b""
                # A line (the server's refusal) or the end: it was closed.
                self.closed_by_server += 1
                s.close()
                del data
            socks = kept
            time.sleep(0.005)
        for s in socks:
            s.close()


def test_idle_connections_without_the_token_cannot_lock_a_client_out(
    server: Server, token: str, capsys: pytest.CaptureFixture[str]
) -> None:
    hostile = Hostile(server.port, 32)
    hostile.start()
    try:
        # Until the hostile client holds every place it can get.
        deadline = time.monotonic() + 10
        while hostile.opened < 32 and time.monotonic() < deadline:
            time.sleep(0.05)
        errors: List[str] = []
        started = time.monotonic()
        for _ in range(100):
            # A new connection for each read: each must get in past the
            # idle ones.
            try:
                c = Line(server.port)
                auth = c.request({"op": "auth", "token": token})
                answer = c.request({"op": "read", "points": ["Pump1"]}) if auth and auth["ok"] else auth
                c.close()
            except OSError as e:
                errors.append(repr(e))
                continue
            if answer is None or not answer.get("ok"):
                errors.append(repr(answer))
        elapsed = time.monotonic() - started
    finally:
        hostile.stop.set()
        hostile.join(timeout=10)
    with capsys.disabled():
        print(
            f"\nlock-out: 100 reads, each on a new connection, {100 - len(errors)} answered, "
            f"{len(errors)} failed, in {elapsed:.2f} s; the hostile client opened "
            f"{hostile.opened} idle connections, {hostile.closed_by_server} closed by the server"
        )
    assert errors == [], errors[:5]
    assert hostile.closed_by_server > 0, "the idle connections were pushed out"


def post_messages() -> str:
    done = subprocess.run(
        ["bash", str(WINE_RUN), str(PREFIX), str(BIN / "post-messages.exe"), "VeskServeClient"],
        cwd=str(BIN),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_messages_posted_from_another_process_neither_stop_it_nor_fake_an_outage(
    server: Server, token: str
) -> None:
    watcher = authed(server.port, token)
    sub = watcher.request({"op": "subscribe", "points": ["Pump1", "Status"]})
    assert sub is not None and sub["ok"], sub
    said = post_messages()
    assert "posted" in said and "windows 0" not in said, said
    # The window's queue is worked off within the wait; nothing it held
    # is an event.
    events = watcher.lines_within(2.0)
    assert [e for e in events if e.get("event") in ("down", "recovered")] == [], events
    assert server.proc.poll() is None, "the server is still running"
    c = authed(server.port, token)
    answer = c.request({"op": "read", "points": ["Pump1"]})
    assert answer is not None and answer["ok"], answer
    assert watcher.request({"op": "ping"}) == {"ok": True, "up": True}
    c.close()
    watcher.close()


def test_a_refused_write_is_that_requests_error_alone(server: Server, token: str) -> None:
    subscribers = [authed(server.port, token) for _ in range(8)]
    for s in subscribers:
        answer = s.request({"op": "subscribe", "points": ["Pump1", "Tank1Level", "Status"]})
        assert answer is not None and answer["ok"], answer
    reader = authed(server.port, token)
    writer = authed(server.port, token)
    stop = threading.Event()
    read_errors: List[Any] = []
    reads = [0]

    def keep_reading() -> None:
        while not stop.is_set():
            answer = reader.request({"op": "read", "points": ["Pump1", "Tank1Level"]})
            reads[0] += 1
            if answer is None or not answer.get("ok"):
                read_errors.append(answer)

    thread = threading.Thread(target=keep_reading, daemon=True)
    thread.start()
    try:
        for _ in range(5):
            answer = writer.request({"op": "write", "point": "Pump1.Name", "value": "renamed"})
            assert answer is not None and answer["ok"] is True, answer
            assert answer["processed"] is False, answer
        time.sleep(1.0)
    finally:
        stop.set()
        thread.join(timeout=10)
    assert read_errors == [], read_errors[:3]
    assert reads[0] > 0
    for s in subscribers:
        events = s.lines_within(0.5)
        assert events == [], events
        assert s.request({"op": "ping"}) == {"ok": True, "up": True}
        s.close()
    reader.close()
    writer.close()


def test_the_log_tells_connections_refused_tokens_and_writes(
    simulator: Simulator, workdir: Path
) -> None:
    log = workdir / "serve.log"
    own = Server(free_port(), workdir / "log-token", ["--log", "Z:" + str(log).replace("/", "\\")])
    try:
        token = own.token_file.read_text(encoding="ascii").strip()
        wrong = Line(own.port)
        assert wrong.request({"op": "auth", "token": "not-the-token-" + token[:8]})["ok"] is False
        wrong.close()
        with Client(port=own.port, token_file=str(own.token_file)) as c:
            c.write("Tank1Level", 40.5)
    finally:
        own.stop()
    text = log.read_text(encoding="utf-8", errors="replace")
    lines = text.splitlines()
    assert lines and all(line[:4].isdigit() and line[10] == "T" for line in lines), text
    assert " opened from 127.0.0.1:" in text, text
    assert "token refused (wrong)" in text, text
    assert 'write "Tank1Level" 40.5: processed' in text, text
    assert token not in text and token[:8] not in text, "the log never holds a token"


def test_a_field_of_a_tag_without_fields_is_refused_and_no_door_hangs(
    server: Server, token: str
) -> None:
    c = authed(server.port, token)
    for request in (
        {"op": "read", "points": ["Odd.HiLimit", "Pump1"]},
        {"op": "subscribe", "points": ["Odd.HiLimit"]},
        {"op": "write", "point": "Odd.HiLimit", "value": 1},
        {"op": "ack", "point": "Odd.Name", "text": "seen"},
    ):
        answer = c.request(request)
        assert answer is not None, request
        if request["op"] == "read":
            assert answer["ok"], answer
            odd, pump = answer["values"]
            assert odd["error"]["code"] == "unknown-point", odd
            assert pump["type"] == "real", pump
        else:
            assert answer["ok"] is False and answer["error"]["code"] == "unknown-point", answer
    # The server still serves everyone else, and the tag alone reads.
    other = authed(server.port, token)
    answer = other.request({"op": "read", "points": ["Odd", "Pump1"]})
    assert answer is not None and answer["ok"], answer
    assert answer["values"][0]["point"] == "Odd" and "error" not in answer["values"][0], answer
    other.close()
    c.close()


def test_the_cli_refuses_a_field_of_a_tag_without_fields(simulator: Simulator) -> None:
    env = dict(__import__("os").environ, VESK_TESTBED_INSTANCE="python")
    done = subprocess.run(
        ["bash", str(WINE_RUN), str(PREFIX), str(BIN / "vesk.exe"), "read", "Odd.HiLimit"],
        cwd=str(BIN),
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 3, done.stdout + done.stderr
    assert "Odd.HiLimit: field HiLimit does not apply to Odd, a type 200 tag" in done.stderr, done.stderr
