"""How the client turns the server's JSON into Python values, and what it
refuses to send, without a server: a fake one on a loopback socket answers
from a script."""

from __future__ import annotations

import datetime
import json
import math
import socket
import threading
from typing import Any, Dict, List

import pytest

from vesk import Client, Reading, VeskError

UTC = datetime.timezone.utc


def reading(**fields: Any) -> Dict[str, Any]:
    o: Dict[str, Any] = {
        "point": "Pump1",
        "type": "real",
        "value": 12.5,
        "quality": "0x00C0",
        "time": "2026-12-31T23:59:58.125Z",
    }
    o.update(fields)
    return o


@pytest.mark.parametrize(
    "fields, attribute, expected",
    [
        ({"quality": "0x00C0"}, "quality", 192),
        ({"quality": 192}, "quality", 192),
        ({"quality": "0x0000"}, "quality", 0),
        ({"quality": 65535}, "quality", 65535),
        ({"value": 80}, "value", 80.0),
        ({"value": None}, "value", "nan"),
        ({"type": "integer", "value": 7}, "value", 7),
        ({"type": "discrete", "value": 1}, "value", 1),
        ({"type": "message", "value": "café"}, "value", "café"),
        ({"time": None}, "time", None),
        ({"time": "2026-12-31T23:59:58.125Z"}, "time",
         datetime.datetime(2026, 12, 31, 23, 59, 58, 125000, tzinfo=UTC)),
        ({"time": "1601-01-01T00:00:00.000Z"}, "time", datetime.datetime(1601, 1, 1, tzinfo=UTC)),
        # Beyond what datetime holds: no datetime, the text kept.
        ({"time": "30828-09-14T02:48:05.477Z"}, "time", None),
    ],
)
def test_a_reading_comes_in_python_types(
    fields: Dict[str, Any], attribute: str, expected: Any
) -> None:
    r = Reading.from_json(reading(**fields))
    got = getattr(r, attribute)
    if expected == "nan":
        assert isinstance(got, float) and math.isnan(got)
    else:
        assert got == expected and type(got) is type(expected)
    if attribute == "value" and r.type == "real":
        assert isinstance(got, float)
    assert r.time_text == reading(**fields)["time"]


@pytest.mark.parametrize(
    "fields",
    [
        {"quality": "192"},
        {"quality": "0x10000"},
        {"quality": 70000},
        {"quality": -1},
        {"quality": True},
        {"quality": None},
        {"time": "2026-12-31 23:59:58"},
        {"time": "2026-12-31T23:59:58+01:00"},
        {"time": 1234},
        {"value": "12.5"},
        {"value": True},
        {"type": "integer", "value": 7.5},
        {"type": "message", "value": 3},
    ],
)
def test_an_answer_it_cannot_read_is_a_clear_error(fields: Dict[str, Any]) -> None:
    with pytest.raises(VeskError) as e:
        Reading.from_json(reading(**fields))
    assert e.value.code == "bad-answer"
    assert e.value.point == "Pump1"


class FakeServer:
    """Answers each request line with the next of `answers` (the request's
    id filled in) and keeps the lines it got."""

    def __init__(self, answers: List[Dict[str, Any]]) -> None:
        self.answers = [{"ok": True, "server": "fake"}] + answers
        self.requests: List[Dict[str, Any]] = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        conn, _ = self.listener.accept()
        with conn, conn.makefile("rwb") as f:
            for line in f:
                request = json.loads(line)
                self.requests.append(request)
                if not self.answers:
                    break
                answer = dict(self.answers.pop(0), id=request["id"])
                f.write((json.dumps(answer) + "\n").encode())
                f.flush()

    def close(self) -> None:
        self.listener.close()


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_a_float_that_is_no_number_is_refused_before_sending(value: float) -> None:
    fake = FakeServer([{"ok": True, "point": "Pump1.HiLimit", "as": "A", "view": 137,
                        "processed": True}])
    try:
        with Client(port=fake.port, token="t", reconnect=False) as c:
            with pytest.raises(VeskError) as e:
                c.write("Pump1.HiLimit", value)
            assert (e.value.code, e.value.point) == ("bad-value", "Pump1.HiLimit")
            assert "Pump1.HiLimit" in str(e.value)
            assert c.write("Pump1.HiLimit", 1.5).processed
        assert [r["op"] for r in fake.requests] == ["auth", "write"]
        assert fake.requests[1]["value"] == 1.5
    finally:
        fake.close()


def test_fields_without_a_wildcard_gives_that_field_alone() -> None:
    rows = [{"name": n, "id": i} for i, n in enumerate(["HiHiLimit", "HiLimit", "HiHiStatus"])]
    fake = FakeServer([{"ok": True, "fields": rows}] * 3)
    try:
        with Client(port=fake.port, token="t", reconnect=False) as c:
            assert [r["name"] for r in c.fields("HiLimit")] == ["HiLimit"]
            assert [r["name"] for r in c.fields("hilimit")] == ["HiLimit"]
            assert [r["name"] for r in c.fields("Hi*")] == ["HiHiLimit", "HiLimit", "HiHiStatus"]
    finally:
        fake.close()


def test_a_refusal_names_its_point_and_code() -> None:
    fake = FakeServer([
        {"ok": False, "error": {"code": "forbidden", "message": "not writable here"}},
        {"ok": True, "values": [reading(), {"point": "Nope", "error": {
            "code": "unknown-point", "message": "no point named \"Nope\""}}]},
    ])
    try:
        with Client(port=fake.port, token="t", reconnect=False) as c:
            with pytest.raises(VeskError) as e:
                c.write("BatchCount", 3)
            assert (e.value.code, e.value.point) == ("forbidden", "BatchCount")
            with pytest.raises(VeskError) as e:
                c.read(["Pump1", "Nope"])
            assert (e.value.code, e.value.point) == ("unknown-point", "Nope")
            assert e.value.message == 'no point named "Nope"'
    finally:
        fake.close()
