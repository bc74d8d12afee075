"""VESK.dll for Python through ctypes, in a 32-bit Python on Windows.

The functions of include/vesk.h with their argument and result types, each
__stdcall (ctypes.WinDLL) and bound to its plain exported name:

    import vesk_ctypes as vesk
    dll = vesk.load()                       # or vesk.load(r"C:\\path\\VESK.dll")
    accid = dll.VeskInit(hwnd, 0)           # an ACCID; falsy when refused
    hpt = dll.VeskHandleCreate(accid, b"Pump1.HiLimit")
    dll.VeskWriteR(accid, hpt, 42.5)
    print(dll.VeskReadR(accid, hpt), vesk.read_text(dll, accid, hpt))
    dll.VeskShutdown(accid)

Texts are bytes in the ANSI code page. ACCID and HPT are opaque; a null one
is falsy. Reads and writes behave as the C header says, with the same fixed
results on refusal (for instance VeskReadR gives 3.4028235e38 when the access
is not OK). The thread that opened the first access of the machine must run a
message loop, since the library relays the runtime's "rdbNotOkMsg" from there.

Fixed-width integer types are used throughout, so the table below means the
same on every host; the module imports anywhere, and only load() needs
Windows and a 32-bit Python.
"""

import ctypes
from ctypes import POINTER, Structure, c_char_p, c_double, c_float, c_int32, c_uint16, c_uint32, c_void_p

DLL_NAME = "VESK.dll"

# Value type codes, as VeskType gives them.
VESK_DISCRETE = 1
VESK_INTEGER = 2
VESK_REAL = 3
VESK_MESSAGE = 4
VESK_ALARM_GROUP = 7
VESK_TREND = 12
VESK_TAG_REF = 13

# The view number that the plain (non-View) operations send.
VESK_DEFAULT_VIEW = 137


class ACCID(c_void_p):
    """An open access to the runtime's database."""


class HPT(c_void_p):
    """A point handle: a tag, a field of a tag or a remote reference."""


class FILETIME(Structure):
    _fields_ = [("dwLowDateTime", c_uint32), ("dwHighDateTime", c_uint32)]


HWND = c_void_p
BOOL = c_int32
LONG = c_int32
INT = c_int32
DWORD = c_uint32
UINT = c_uint32
WORD = c_uint16
WPARAM = c_uint32
LPARAM = c_int32
LRESULT = c_int32

# (exported name, result type, argument types)
PROTOTYPES = (
    # the library
    ("VeskVersion", c_char_p, ()),
    # accesses
    ("VeskInit", ACCID, (HWND, LONG)),
    ("VeskInit_AS", ACCID, (HWND, LONG)),
    ("VeskShutdown", BOOL, (ACCID,)),
    ("VeskShutdownAllAssociated", None, (HWND,)),
    ("VeskOK", BOOL, (ACCID,)),
    ("VeskWndProc", LRESULT, (HWND, UINT, WPARAM, LPARAM)),
    # nonzero when the runtime marked the last command of the access processed
    ("VeskLastCommandProcessed", BOOL, (ACCID,)),
    # the runtime's index of the handle's tag, 0 for a null handle; the
    # testbed's change report carries it in wParam
    ("VeskGetTagIndex", DWORD, (HPT,)),
    # point handles
    ("VeskHandleCreate", HPT, (ACCID, c_char_p)),
    ("VeskHandleDelete", INT, (ACCID, HPT)),
    ("VeskDelete", INT, (ACCID, HPT)),
    ("VeskHandleAndRTagDelete", INT, (ACCID, HPT)),
    # activation
    ("VeskHandleActivate", INT, (ACCID, HPT)),
    ("VeskHandleActivateAndNotify", INT, (ACCID, HPT)),
    ("VeskHandleActivateAndSndNotify", INT, (ACCID, HPT)),
    ("VeskActivate", HPT, (ACCID, c_char_p)),
    ("VeskActivateAndNotify", HPT, (ACCID, c_char_p)),
    ("VeskActivateAndSendNotify", HPT, (ACCID, c_char_p)),
    ("VeskHandleDeactivate", INT, (ACCID, HPT)),
    ("VeskDeactivate", INT, (ACCID, HPT)),
    ("VeskHandleDeactivateNoRTagDelete", INT, (ACCID, HPT)),
    # handle queries and client data
    ("VeskType", INT, (ACCID, HPT)),
    ("VeskGetFieldType", WORD, (HPT,)),
    ("VeskACCIDFromHPT", ACCID, (HPT,)),
    ("VeskSetExtraLong", LONG, (ACCID, HPT, LONG, LONG)),
    ("VeskGetExtraLong", LONG, (ACCID, HPT, LONG)),
    ("VeskSetExtraInt", INT, (ACCID, HPT, INT, INT)),
    ("VeskGetExtraInt", INT, (ACCID, HPT, INT)),
    # reads; VeskReadM's result is an address (the buffer's or the fixed text)
    ("VeskReadD", INT, (ACCID, HPT)),
    ("VeskReadI", LONG, (ACCID, HPT)),
    ("VeskReadR", c_float, (ACCID, HPT)),
    ("VeskReadA", c_double, (ACCID, HPT)),
    ("VeskReadM", c_void_p, (ACCID, HPT, c_void_p, INT)),
    ("VeskGetTime", BOOL, (ACCID, HPT, POINTER(FILETIME))),
    ("VeskGetQuality", WORD, (ACCID, HPT)),
    # writes
    ("VeskWriteD", INT, (ACCID, HPT, INT)),
    ("VeskWriteI", INT, (ACCID, HPT, INT)),
    ("VeskWriteR", INT, (ACCID, HPT, c_float)),
    ("VeskWriteA", INT, (ACCID, HPT, c_double)),
    ("VeskWriteM", INT, (ACCID, HPT, c_char_p)),
    ("VeskViewWriteD", INT, (ACCID, HPT, INT, INT)),
    ("VeskViewWriteI", INT, (ACCID, HPT, INT, INT)),
    ("VeskViewWriteR", INT, (ACCID, HPT, c_float, INT)),
    ("VeskViewWriteA", INT, (ACCID, HPT, c_double, INT)),
    ("VeskViewWriteM", INT, (ACCID, HPT, c_char_p, INT)),
    # alarm-buffer entries and remote acknowledgements
    ("VeskAlmBufAddEntry", INT, (ACCID, HPT, DWORD, DWORD)),
    ("VeskViewAlmBufAddEntry", INT, (ACCID, HPT, INT, DWORD, DWORD)),
    ("VeskAckRemote", INT, (ACCID, HPT, c_char_p, DWORD)),
    ("VeskViewAckRemote", INT, (ACCID, HPT, INT, c_char_p, DWORD)),
)


def load(path=DLL_NAME):
    """Loads VESK.dll and gives each function its types.

    A function that this VESK.dll does not export (an older one) is left out:
    using it raises AttributeError.
    """
    if ctypes.sizeof(c_void_p) != 4:
        raise OSError("VESK.dll is a 32-bit DLL: it needs a 32-bit Python")
    dll = ctypes.WinDLL(path)
    for name, restype, argtypes in PROTOTYPES:
        try:
            function = getattr(dll, name)
        except AttributeError:
            continue
        function.restype = restype
        function.argtypes = argtypes
    return dll


def read_text(dll, accid, hpt, max_bytes=256):
    """The point's value as bytes (at most max_bytes - 1), or the library's
    fixed text on refusal."""
    buffer = ctypes.create_string_buffer(max(1, max_bytes))
    address = dll.VeskReadM(accid, hpt, buffer, len(buffer))
    return ctypes.string_at(address) if address else b""
