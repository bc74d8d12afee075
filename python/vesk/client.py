"""The client of ``vesk serve``: one TCP connection to 127.0.0.1, JSON lines.

Requests are answered in order; events (changes of subscribed points, the
runtime going down and coming back) may arrive between answers and are
queued until :meth:`Client.events` takes them. When the connection breaks
(the server restarted), the client connects again with a growing delay,
presents the token again (read anew from the token file) and subscribes
every subscription again; a ``"reconnected"`` event comes first, then the
events continue on the same :class:`Subscription` objects.

Values come as Python types: a real is always a ``float``, an integer or
discrete value an ``int``, a message a ``str``; the quality is an ``int``
(192 for good) and the time a timezone-aware :class:`datetime.datetime` in
UTC. A float that is not a number (NaN, infinity) is refused before it is
sent.
"""

from __future__ import annotations

import collections
import datetime
import json
import math
import random
import re
import socket
import time
from dataclasses import dataclass, field
from typing import Any, Deque, Dict, Iterator, List, Optional, Sequence, Union

DEFAULT_PORT = 47117
"""The port ``vesk serve`` listens on when started without ``--port``."""

Value = Union[int, float, str, None]


class VeskError(Exception):
    """A refusal: ``code`` (the server's, for instance ``"forbidden"``,
    ``"unknown-point"``, ``"bad-value"``, ``"runtime-down"``; or
    ``"bad-answer"`` for an answer this client cannot read), ``message``, and
    ``point``, the point it concerns, when there is one."""

    def __init__(self, code: str, message: str, point: Optional[str] = None) -> None:
        text = f"{code}: {message}"
        super().__init__(text if point is None else f"{point}: {text}")
        self.code = code
        self.message = message
        self.point = point


_TIME = re.compile(r"^(\d{4,5})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?Z$")


def _quality(o: Any, point: Optional[str]) -> int:
    """The quality as an int, from the integer or the older "0x00C0" text."""
    if isinstance(o, int) and not isinstance(o, bool) and 0 <= o <= 0xFFFF:
        return o
    if isinstance(o, str) and re.fullmatch(r"0[xX][0-9A-Fa-f]{1,4}", o):
        return int(o, 16)
    raise VeskError("bad-answer", f"the quality {o!r} is not a 16-bit number", point)


def _time(o: Any, point: Optional[str]) -> Optional[datetime.datetime]:
    """The timestamp as an aware datetime in UTC; None when there is none or
    it lies outside the years datetime can hold (the text stays in
    Reading.time_text)."""
    if o is None:
        return None
    m = _TIME.match(o) if isinstance(o, str) else None
    if m is None:
        raise VeskError("bad-answer", f"the time {o!r} is not an ISO 8601 UTC time", point)
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    micro = int((m.group(7) or "0").ljust(6, "0"))
    try:
        return datetime.datetime(
            year, month, day, hour, minute, second, micro, tzinfo=datetime.timezone.utc
        )
    except ValueError:
        return None


def _value(kind: str, o: Any, point: Optional[str]) -> Value:
    if kind == "real":
        if o is None:
            return math.nan  # the runtime holds NaN or an infinity, which JSON cannot carry
        if isinstance(o, (int, float)) and not isinstance(o, bool):
            return float(o)
    elif kind in ("integer", "discrete"):
        if isinstance(o, int) and not isinstance(o, bool):
            return o
        if isinstance(o, float) and o.is_integer():
            return int(o)
    elif kind == "message":
        if isinstance(o, str):
            return o
    else:
        return o  # a type outside the four: as the server gave it
    raise VeskError("bad-answer", f"the value {o!r} does not suit a {kind} point", point)


@dataclass(frozen=True)
class Reading:
    """One point as the runtime gave it: ``value`` in the point's own type
    (a real always a float), ``quality`` the integer code (192 is good),
    ``time`` an aware UTC datetime or None, ``time_text`` the server's text
    of it."""

    point: str
    type: str
    value: Value
    quality: int
    time: Optional[datetime.datetime]
    time_text: Optional[str] = None

    @staticmethod
    def from_json(o: Dict[str, Any]) -> "Reading":
        try:
            point, kind = o["point"], o["type"]
            quality = o["quality"]
        except (KeyError, TypeError) as e:
            raise VeskError("bad-answer", f"a reading lacks {e}") from None
        text = o.get("time")
        return Reading(
            point,
            kind,
            _value(kind, o.get("value"), point),
            _quality(quality, point),
            _time(text, point),
            text if isinstance(text, str) else None,
        )


@dataclass(frozen=True)
class WriteResult:
    point: str
    as_: str
    view: int
    processed: bool


@dataclass(frozen=True)
class Event:
    """``kind`` is ``"change"``, ``"value"`` (a point shown afresh), ``"down"``,
    ``"recovered"``, ``"reconnected"`` (this client connected again, to a
    server that restarted or after the connection broke; the server's
    sequence numbers may start again), or ``"error"`` (the subscription
    could not be made again then, ``reason`` says why; it is tried again
    when the runtime recovers); ``reading`` is set for changes and values."""

    kind: str
    seq: int
    subscription: Optional["Subscription"] = None
    reading: Optional[Reading] = None
    reason: Optional[str] = None


@dataclass(eq=False)
class Subscription:
    points: List[str]
    initial: List[Reading] = field(default_factory=list)
    server_id: int = 0


class Client:
    """A connection to ``vesk serve``.

    ``token`` is the token itself, or ``token_file`` the file the server wrote
    it to (read again at every reconnect, since a restarted server makes a new
    one). ``timeout`` bounds every request in seconds.
    """

    def __init__(
        self,
        host: str = "127.0.0.1",
        port: int = DEFAULT_PORT,
        token: Optional[str] = None,
        token_file: Optional[str] = None,
        timeout: float = 10.0,
        reconnect: bool = True,
        max_delay: float = 5.0,
    ) -> None:
        if token is None and token_file is None:
            raise ValueError("give the token or the token file")
        self._host = host
        self._port = port
        self._token = token
        self._token_file = token_file
        self._timeout = timeout
        self._reconnect = reconnect
        self._max_delay = max_delay
        self._sock: Optional[socket.socket] = None
        self._buffer = b""
        self._events: Deque[Event] = collections.deque()
        self._subscriptions: List[Subscription] = []
        self._by_server_id: Dict[int, Subscription] = {}
        self._next_id = 1
        self.reconnects = 0
        self.server: Dict[str, Any] = {}
        self._connected_before = False
        self._pending: List[Subscription] = []
        self._retry_pending = False
        self._connect()

    # ---- the connection ----

    def _read_token(self) -> str:
        if self._token_file is not None:
            with open(self._token_file, "r", encoding="ascii") as f:
                return f.read().strip()
        assert self._token is not None
        return self._token

    def _connect(self) -> None:
        sock = socket.create_connection((self._host, self._port), timeout=self._timeout)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._sock = sock
        self._buffer = b""
        self.server = self._call({"op": "auth", "token": self._read_token()}, retry=False)
        self._by_server_id = {}
        if self._connected_before:
            self._events.append(
                Event("reconnected", 0, reason="connected to the server again; subscribed again")
            )
        self._connected_before = True
        self._pending = list(self._subscriptions)
        self._subscribe_pending()

    def _subscribe_pending(self) -> None:
        """Subscribes again each subscription the server does not hold. One
        it refuses (the runtime is down, a point is gone) stays pending with
        an "error" event, and is tried again when the runtime recovers."""
        for sub in list(self._pending):
            try:
                answer = self._call({"op": "subscribe", "points": sub.points}, retry=False)
            except VeskError as e:
                self._events.append(Event("error", 0, sub, reason=str(e)))
                continue
            self._pending.remove(sub)
            sub.server_id = int(answer["subscription"])
            self._by_server_id[sub.server_id] = sub
            for o in answer["values"]:
                if "error" not in o:
                    self._events.append(Event("value", 0, sub, Reading.from_json(o)))

    def _reconnect_now(self) -> None:
        self._drop()
        delay = 0.05
        deadline = time.monotonic() + max(self._timeout, 30.0)
        while True:
            try:
                self._connect()
                self.reconnects += 1
                return
            except (OSError, VeskError, ValueError):
                self._drop()
                if time.monotonic() + delay > deadline:
                    raise
                time.sleep(delay * random.uniform(0.5, 1.0))
                delay = min(delay * 2, self._max_delay)

    def _drop(self) -> None:
        if self._sock is not None:
            try:
                self._sock.close()
            except OSError:
                pass
        self._sock = None

    def close(self) -> None:
        self._drop()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # ---- lines ----

    def _read_line(self, timeout: Optional[float]) -> Optional[Dict[str, Any]]:
        """The next line as an object; None when `timeout` passed first."""
        assert self._sock is not None
        deadline = None if timeout is None else time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            self._sock.settimeout(left)
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise ConnectionResetError("the server closed the connection")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line.decode("utf-8"))

    def _queue_event(self, o: Dict[str, Any]) -> None:
        kind = o["event"]
        sub = self._by_server_id.get(int(o.get("subscription", 0)))
        reading = Reading.from_json(o) if "point" in o else None
        self._events.append(Event(kind, int(o.get("seq", 0)), sub, reading, o.get("reason")))
        if kind == "recovered" and self._pending:
            self._retry_pending = True

    def _call(self, request: Dict[str, Any], retry: bool = True) -> Dict[str, Any]:
        rid = self._next_id
        self._next_id += 1
        request = dict(request, id=rid)
        # allow_nan=False: Python would send NaN and Infinity, which are not JSON.
        line = (json.dumps(request, separators=(",", ":"), allow_nan=False) + "\n").encode("utf-8")
        for attempt in (0, 1):
            try:
                if self._sock is None:
                    raise ConnectionResetError("not connected")
                self._sock.sendall(line)
                while True:
                    o = self._read_line(self._timeout)
                    if o is None:
                        raise TimeoutError(f"no answer to {request['op']} in {self._timeout} s")
                    if "event" in o:
                        self._queue_event(o)
                        continue
                    if o.get("id") not in (rid, None):
                        continue
                    if not o.get("ok"):
                        err = o.get("error", {})
                        raise VeskError(
                            str(err.get("code", "error")),
                            str(err.get("message", "")),
                            err.get("point", request.get("point")),
                        )
                    return o
            except (ConnectionError, BrokenPipeError) as e:
                if not (retry and self._reconnect) or attempt == 1:
                    raise e
                self._reconnect_now()
        raise AssertionError("unreachable")

    # ---- requests ----

    def read(self, points: Sequence[str]) -> List[Reading]:
        """Reads the points at once. A point that does not resolve raises
        VeskError("unknown-point") naming it; use read_many for the rest."""
        out = []
        for o in self._call({"op": "read", "points": list(points)})["values"]:
            if "error" in o:
                raise _entry_error(o)
            out.append(Reading.from_json(o))
        return out

    def read_many(self, points: Sequence[str]) -> List[Union[Reading, VeskError]]:
        """Reads the points at once; each entry a Reading or the error for it."""
        out: List[Union[Reading, VeskError]] = []
        for o in self._call({"op": "read", "points": list(points)})["values"]:
            if "error" in o:
                out.append(_entry_error(o))
            else:
                out.append(Reading.from_json(o))
        return out

    def write(
        self,
        point: str,
        value: Union[int, float, bool, str],
        as_: Optional[str] = None,
        view: Optional[int] = None,
    ) -> WriteResult:
        """Writes one point; ``processed`` says whether the runtime processed it.
        A float that is not a number (NaN, infinity) raises VeskError
        ("bad-value") before anything is sent."""
        if isinstance(value, float) and not math.isfinite(value):
            raise VeskError("bad-value", f"{value!r} is not a number a point can hold", point)
        request: Dict[str, Any] = {"op": "write", "point": point, "value": value}
        if as_ is not None:
            request["as"] = as_
        if view is not None:
            request["view"] = view
        o = self._call(request)
        return WriteResult(o["point"], o["as"], int(o["view"]), bool(o["processed"]))

    def ack(self, point: str, text: str, view: Optional[int] = None) -> bool:
        """Acknowledges the point's tag remotely; whether it was processed."""
        request: Dict[str, Any] = {"op": "ack", "point": point, "text": text}
        if view is not None:
            request["view"] = view
        return bool(self._call(request)["processed"])

    def fields(self, pattern: Optional[str] = None) -> List[Dict[str, Any]]:
        """The fields a point name may name after its ".": all, those that
        match a pattern with ``*`` and ``?``, or the one field a name without
        them names (in any letter case, as the library takes field names)."""
        request: Dict[str, Any] = {"op": "fields"}
        if pattern is not None:
            request["pattern"] = pattern
        rows = list(self._call(request)["fields"])
        if pattern is not None and not any(c in pattern for c in "*?"):
            rows = [r for r in rows if str(r.get("name", "")).lower() == pattern.lower()]
        return rows

    def ping(self) -> bool:
        """Whether the server's access to the runtime is up."""
        return bool(self._call({"op": "ping"})["up"])

    def subscribe(self, points: Sequence[str]) -> Subscription:
        """Subscribes to the points' changes; ``initial`` holds their values."""
        o = self._call({"op": "subscribe", "points": list(points)})
        sub = Subscription(list(points), [Reading.from_json(v) for v in o["values"]])
        sub.server_id = int(o["subscription"])
        self._subscriptions.append(sub)
        self._by_server_id[sub.server_id] = sub
        return sub

    def unsubscribe(self, sub: Subscription) -> None:
        self._subscriptions.remove(sub)
        if sub in self._pending:
            self._pending.remove(sub)  # the server holds none
            return
        self._by_server_id.pop(sub.server_id, None)
        self._call({"op": "unsubscribe", "subscription": sub.server_id})

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Yields events as they arrive, until `timeout` seconds pass with none."""
        while True:
            if self._retry_pending:
                # After the "recovered" already queued, before what follows.
                self._retry_pending = False
                try:
                    self._subscribe_pending()
                except (ConnectionError, BrokenPipeError):
                    if not self._reconnect:
                        raise
                    self._reconnect_now()
                    continue
            if self._events:
                yield self._events.popleft()
                continue
            try:
                o = self._read_line(timeout)
            except (ConnectionError, BrokenPipeError):
                if not self._reconnect:
                    raise
                self._reconnect_now()
                continue
            if o is None:
                return
            if "event" in o:
                self._queue_event(o)


def _entry_error(o: Dict[str, Any]) -> VeskError:
    """The error of one point of a read."""
    err = o.get("error") or {}
    return VeskError(str(err.get("code", "error")), str(err.get("message", "")), o.get("point"))
