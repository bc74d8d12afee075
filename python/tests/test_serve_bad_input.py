"""``vesk serve`` driven with bad input over raw sockets: every bad request
gets an error object and changes nothing, the server never falls over, and
its limits hold (line length, connections)."""

from __future__ import annotations

import json
import os
import stat
import time
from typing import Any, Dict, List, Optional

import pytest

from conftest import Raw, Server


def authed(server: Server, token: str) -> Raw:
    r = Raw(server.port)
    answer = r.request({"op": "auth", "token": token})
    assert answer is not None and answer["ok"], answer
    return r


def error_code(answer: Optional[Dict[str, Any]]) -> str:
    assert answer is not None and answer["ok"] is False, answer
    return str(answer["error"]["code"])


def test_token_file_is_the_users_alone(server: Server, token: str) -> None:
    assert len(token) == 64 and all(c in "0123456789abcdef" for c in token)
    mode = os.stat(server.token_file).st_mode
    assert mode & (stat.S_IRWXO) == 0, oct(mode)


@pytest.mark.parametrize(
    "first",
    [
        {"op": "read", "points": ["Pump1"]},
        {"op": "auth"},
        {"op": "auth", "token": "0" * 64},
        {"op": "auth", "token": 12},
    ],
    ids=["no-auth", "no-token", "wrong-token", "token-not-a-string"],
)
def test_without_the_token_one_error_then_the_connection_closes(server: Server, first) -> None:
    r = Raw(server.port)
    assert error_code(r.request(first)) == "unauthorized"
    assert r.closed()
    r.close()


def test_a_connection_that_sends_no_token_is_closed(server: Server, token: str) -> None:
    idle = Raw(server.port)
    idle.sock.settimeout(30)  # the server waits 2 s for the token
    assert error_code(idle.line()) == "auth-timeout"
    assert idle.closed()
    idle.close()
    # Connections that authorized meanwhile are not touched.
    r = authed(server, token)
    assert r.request({"op": "ping"})["ok"]
    r.close()


BAD_LINES = [
    (b"{bad json", "bad-json"),
    (b'{"op":"read","points":["Pump1"]', "bad-json"),
    (b'{"op":"read","op":"write"}', "bad-json"),
    (b"\xff\xfe not utf-8", "bad-json"),
    (b"[" * 100 + b"]" * 100, "bad-json"),
    (b"[1,2,3]", "bad-request"),
    (b'{"points":["Pump1"]}', "bad-request"),
    (b'{"op":"launch"}', "unknown-op"),
    (b'{"op":"read","points":"Pump1"}', "bad-request"),
    (b'{"op":"read","points":[]}', "bad-request"),
    (b'{"op":"read","points":[7]}', "bad-request"),
    (b'{"op":"read","points":["Pump1"],"id":{"x":1}}', "bad-request"),
    (b'{"op":"read","points":["' + b"x" * 600 + b'"]}', "bad-request"),
    (b'{"op":"write","point":"Pump1.HiLimit"}', "bad-request"),
    (b'{"op":"write","point":"Pump1.HiLimit","value":"warm"}', "bad-value"),
    (b'{"op":"write","point":"Pump1.HiLimit","value":1e999}', "bad-json"),
    (b'{"op":"write","point":"Pump1.HiLimit","value":[1]}', "bad-value"),
    (b'{"op":"write","point":"Pump1.HiLimit","value":5,"as":"Q"}', "bad-request"),
    (b'{"op":"write","point":"Pump1.HiLimit","value":5,"view":70000}', "bad-request"),
    (b'{"op":"write","point":"Status","value":5}', "bad-value"),
    (b'{"op":"write","point":"Status","value":"' + b"y" * 200 + b'"}', "bad-value"),
    (b'{"op":"write","point":"Status","value":"\\u4e2d"}', "bad-value"),
    (b'{"op":"write","point":"Pump1.HiLimit","value":"x","as":"M"}', "not-writable"),
    (b'{"op":"write","point":"Pump1.NoSuchField","value":1}', "unknown-point"),
    (b'{"op":"write","point":"BatchCount","value":1}', "forbidden"),
    (b'{"op":"ack","point":"Pump1.HiLimit","text":5}', "bad-value"),
    (b'{"op":"unsubscribe","subscription":99}', "bad-request"),
]


def test_every_bad_request_gets_an_error_and_changes_nothing(server: Server, token: str) -> None:
    r = authed(server, token)
    before = r.request({"op": "read", "points": ["Pump1.HiLimit", "Status"]})
    for line, code in BAD_LINES:
        r.send(line + b"\n")
        assert error_code(r.line()) == code, line[:80]
    after = r.request({"op": "read", "points": ["Pump1.HiLimit", "Status"]})
    assert before is not None and after is not None
    assert [v["value"] for v in after["values"]] == [v["value"] for v in before["values"]]
    assert r.request({"op": "ping", "id": "still-here"}) == {"id": "still-here", "ok": True, "up": True}
    r.close()


def test_unknown_points_are_named_in_a_read(server: Server, token: str) -> None:
    r = authed(server, token)
    answer = r.request({"op": "read", "points": ["Pump1", "Pump9", "Pump1.Nope"], "id": 3})
    assert answer is not None and answer["id"] == 3
    values = answer["values"]
    assert values[0]["type"] == "real"
    assert [v.get("error", {}).get("code") for v in values[1:]] == ["unknown-point"] * 2
    subscribe = r.request({"op": "subscribe", "points": ["Pump1", "Pump9"]})
    assert error_code(subscribe) == "unknown-point"
    r.close()


def test_a_huge_line_is_refused_and_the_connection_goes_on(server: Server, token: str) -> None:
    r = authed(server, token)
    r.send(b'{"op":"read","points":["' + b"P" * (200 * 1024) + b'"]}\n')
    assert error_code(r.line()) == "line-too-long"
    assert r.request({"op": "ping"})["ok"]
    r.close()


def test_subscriptions_per_connection_are_limited(server: Server, token: str) -> None:
    r = authed(server, token)
    codes: List[bool] = []
    for _ in range(17):
        codes.append(r.request({"op": "subscribe", "points": ["Pump1"]})["ok"])
    assert codes == [True] * 16 + [False]
    r.close()


def test_two_hundred_connections_meet_the_limit_and_the_server_lives(
    server: Server, token: str
) -> None:
    socks = []
    refused = 0
    accepted = []
    for _ in range(200):
        s = Raw(server.port)
        socks.append(s)
    for s in socks:
        try:
            answer = s.request({"op": "auth", "token": token})
        except ConnectionError:
            answer = None
        if answer is None or answer.get("ok") is False:
            if answer is not None:
                assert answer["error"]["code"] == "too-many-connections"
            refused += 1
        else:
            accepted.append(s)
    # Connections of earlier tests may not all be reaped yet.
    assert 1 <= len(accepted) <= 32
    assert refused + len(accepted) == 200
    for s in accepted:
        assert s.request({"op": "ping"})["ok"]
    for s in socks:
        s.close()
    # The server may see the new connection before all the closes.
    deadline = time.monotonic() + 5
    while True:
        again = Raw(server.port)
        answer = again.request({"op": "auth", "token": token})
        if answer is not None and answer["ok"]:
            break
        again.close()
        assert time.monotonic() < deadline, answer
        time.sleep(0.05)
    assert again.request({"op": "read", "points": ["Pump1"]})["ok"]
    again.close()
