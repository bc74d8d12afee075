"""The Python client against ``vesk serve`` and the simulator: reads in
Python types, writes with their processed result, the change stream, the
runtime going down and coming back, and a reconnect to a server that
restarted."""

from __future__ import annotations

import datetime
import math
import time
from typing import List

import pytest

from vesk import Client, Event, VeskError

from conftest import Server, Simulator, free_port


def take(client: Client, count: int, timeout: float = 15.0) -> List[Event]:
    out: List[Event] = []
    deadline = time.monotonic() + timeout
    while len(out) < count and time.monotonic() < deadline:
        for event in client.events(timeout=max(0.1, deadline - time.monotonic())):
            out.append(event)
            if len(out) == count:
                break
    return out


def test_read_gives_value_type_quality_and_utc_time(server: Server) -> None:
    with Client(port=server.port, token_file=str(server.token_file)) as c:
        assert c.server["server"] == "vesk serve"
        pump, level, motor, status = c.read(["Pump1", "Tank1Level", "Motor1Run", "Status"])
        assert (pump.type, pump.value, pump.quality) == ("real", 12.5, 192)
        assert isinstance(pump.value, float) and type(pump.quality) is int
        assert isinstance(pump.time, datetime.datetime)
        assert pump.time.utcoffset() == datetime.timedelta(0)
        # The plant's local 2026-01-05 08:00, in UTC.
        assert pump.time_text is not None
        assert pump.time.strftime("%Y-%m-%dT%H:%M:%S.") == pump.time_text[:20]
        assert abs(pump.time - datetime.datetime(2026, 1, 5, 8, tzinfo=pump.time.tzinfo)).days < 1
        assert level.type == "real" and isinstance(level.value, float)
        assert motor.type == "discrete" and motor.value in (0, 1)
        assert status.type == "message" and isinstance(status.value, str)
        with pytest.raises(VeskError) as e:
            c.read(["Pump1", "NoSuchTag"])
        assert (e.value.code, e.value.point) == ("unknown-point", "NoSuchTag")
        many = c.read_many(["Pump1", "NoSuchTag"])
        assert isinstance(many[1], VeskError) and many[1].point == "NoSuchTag"


def test_write_reports_processed_and_respects_the_allowed_points(server: Server) -> None:
    with Client(port=server.port, token_file=str(server.token_file)) as c:
        result = c.write("Pump1.HiLimit", 61.25)
        assert (result.as_, result.view, result.processed) == ("A", 137, True)
        assert c.read(["Pump1.HiLimit"])[0].value == 61.25
        assert c.write("Status", "from python").processed
        assert c.read(["Status"])[0].value == "from python"
        assert c.write("Motor1Run", True).processed
        for point, value in [("Pump1", 1.0), ("BatchCount", 3)]:
            with pytest.raises(VeskError) as e:
                c.write(point, value)
            assert (e.value.code, e.value.point) == ("forbidden", point)
        assert c.ack("Pump1.HiLimit", "seen from python")


def test_a_real_is_a_float_and_no_number_is_never_sent(server: Server) -> None:
    with Client(port=server.port, token_file=str(server.token_file)) as c:
        assert c.write("Pump1.HiLimit", 80).processed
        limit = c.read(["Pump1.HiLimit"])[0].value
        assert limit == 80.0 and isinstance(limit, float)
        for value in (math.nan, math.inf, -math.inf):
            with pytest.raises(VeskError) as e:
                c.write("Pump1.HiLimit", value)
            assert (e.value.code, e.value.point) == ("bad-value", "Pump1.HiLimit")
        assert c.read(["Pump1.HiLimit"])[0].value == 80.0
        assert c.ping(), "the connection goes on"


def test_fields_gives_the_field_named_and_only_that(server: Server) -> None:
    with Client(port=server.port, token_file=str(server.token_file)) as c:
        assert [f["name"] for f in c.fields("HiLimit")] == ["HiLimit"]
        assert [f["name"] for f in c.fields("hilimit")] == ["HiLimit"]
        assert {"HiHiLimit", "HiLimit"} <= {f["name"] for f in c.fields("Hi*Limit")}


def test_subscription_streams_changes_in_sequence(server: Server, simulator: Simulator) -> None:
    with Client(port=server.port, token_file=str(server.token_file)) as c:
        sub = c.subscribe(["Tank1Level", "Status"])
        assert [r.point for r in sub.initial] == ["Tank1Level", "Status"]
        simulator.command("set Tank1Level 71.5")
        c.write("Status", "changed by a write")
        events = take(c, 2)
        assert [e.kind for e in events] == ["change", "change"]
        assert sorted(e.reading.point for e in events if e.reading) == ["Status", "Tank1Level"]
        assert all(e.subscription is sub for e in events)
        seqs = [e.seq for e in events]
        assert seqs == sorted(seqs) and len(set(seqs)) == 2
        values = {e.reading.point: e.reading.value for e in events if e.reading}
        assert values == {"Tank1Level": 71.5, "Status": "changed by a write"}
        c.unsubscribe(sub)
        simulator.command("set Tank1Level 72")
        assert take(c, 1, timeout=1.0) == []


def test_runtime_down_and_up_reach_the_subscriber(server: Server, simulator: Simulator) -> None:
    with Client(port=server.port, token_file=str(server.token_file)) as c:
        c.subscribe(["Pump1"])
        simulator.command("down")
        down = take(c, 1)
        assert [e.kind for e in down] == ["down"]
        with pytest.raises(VeskError) as e:
            c.read(["Pump1"])
        assert e.value.code == "runtime-down"
        simulator.command("up")
        back = take(c, 2)
        assert [e.kind for e in back] == ["recovered", "change"]
        assert back[1].reading is not None and back[1].reading.point == "Pump1"
        assert back[0].seq < back[1].seq
        assert c.read(["Pump1"])[0].type == "real"


def test_client_reconnects_to_a_restarted_server(simulator: Simulator, workdir) -> None:
    port = free_port()
    token_file = workdir / "restart-token"
    first = Server(port, token_file)
    try:
        c = Client(port=port, token_file=str(token_file))
        sub = c.subscribe(["Tank1Level"])
        old_token = token_file.read_text().strip()
    finally:
        first.stop()
    second = Server(port, token_file)
    try:
        assert token_file.read_text().strip() != old_token, "a new token at every start"
        assert c.read(["Tank1Level"])[0].type == "real"
        assert c.reconnects == 1
        simulator.command("set Tank1Level 12.75")
        events = take(c, 3)
        assert events and events[0].kind == "reconnected", [e.kind for e in events]
        changes = [e for e in events if e.kind == "change"]
        assert changes and changes[-1].subscription is sub
        assert changes[-1].reading is not None and changes[-1].reading.value == 12.75
        c.close()
    finally:
        second.stop()


def test_a_subscription_refused_at_the_reconnection_comes_back_with_the_runtime(
    simulator: Simulator, server: Server, workdir
) -> None:
    port = free_port()
    token_file = workdir / "pending-token"
    first = Server(port, token_file)
    try:
        c = Client(port=port, token_file=str(token_file))
        sub = c.subscribe(["Tank1Level"])
    finally:
        first.stop()
    simulator.command("down")
    second = Server(port, token_file)
    try:
        assert c.ping() is False, "connected again; the runtime is down"
        events = take(c, 2)
        assert [e.kind for e in events] == ["reconnected", "error"]
        assert events[1].subscription is sub and "runtime-down" in (events[1].reason or "")
        simulator.command("up")
        back = take(c, 2)
        assert [e.kind for e in back] == ["recovered", "value"]
        assert back[1].subscription is sub
        simulator.command("set Tank1Level 33.5")
        changes = [e for e in take(c, 1) if e.kind == "change"]
        assert changes and changes[0].subscription is sub
        assert changes[0].reading is not None and changes[0].reading.value == 33.5
        c.close()
    finally:
        simulator.command("up")
        second.stop()
    # The session's server comes back too before the next test.
    with Client(port=server.port, token_file=str(server.token_file)) as other:
        deadline = time.monotonic() + 30
        while not other.ping() and time.monotonic() < deadline:
            time.sleep(0.1)
