"""Client of ``vesk serve``: the points of the Ostrel runtime from any Python.

    from vesk import Client

    with Client(token_file=r"C:\\Users\\me\\AppData\\Local\\Vesk\\serve-token") as c:
        print(c.read(["Pump1", "Pump1.HiLimit"]))
        c.write("Pump1.HiLimit", 42.5)
        sub = c.subscribe(["Pump1"])
        for event in c.events(timeout=10):
            print(event)
"""

from .client import (
    DEFAULT_PORT,
    Client,
    Event,
    Reading,
    Subscription,
    VeskError,
    WriteResult,
)

__all__ = [
    "DEFAULT_PORT",
    "Client",
    "Event",
    "Reading",
    "Subscription",
    "VeskError",
    "WriteResult",
]
