#!/usr/bin/env python3
"""Faults planted one at a time in copies of the SDK's declarations, vesk.def
and the DLL's export list: check_declarations.py must name each one, and
must find none in the files as they are.

  check_declarations_test.py <the options of check_declarations.py>
"""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_declarations as checker  # noqa: E402

OPTIONS = None
EXPORTED = None

# (what is planted, file key, text as it is, text planted, a fault that must be reported)
CASES = (
    ("a 4-byte real result read as 8 bytes", "pascal",
     "function VeskReadR(Access: ACCID; Point: HPT): Single;",
     "function VeskReadR(Access: ACCID; Point: HPT): Double;",
     "Pascal: VeskReadR is declared f64"),
    ("a real argument passed as an integer", "pascal",
     "function VeskWriteR(Access: ACCID; Point: HPT; Value: Single): LongInt;",
     "function VeskWriteR(Access: ACCID; Point: HPT; Value: LongInt): LongInt;",
     "Pascal: VeskWriteR is declared"),
    ("a declaration left out", "pascal",
     "function VeskOK(Access: ACCID): BOOL; stdcall; external VeskDll name 'VeskOK';", "",
     "Pascal: VeskOK is not declared"),
    ("cdecl instead of stdcall", "pascal",
     "function VeskType(Access: ACCID; Point: HPT): LongInt; stdcall;",
     "function VeskType(Access: ACCID; Point: HPT): LongInt; cdecl;",
     "external declarations"),
    ("Integer, which is 16 bits outside Delphi mode", "pascal",
     "function VeskReadD(Access: ACCID; Point: HPT): LongInt;",
     "function VeskReadD(Access: ACCID; Point: HPT): Integer;",
     "result type 'Integer' has no kind"),
    ("a handle passed by reference", "vb6",
     'Public Declare Function VeskOK Lib "VESK.dll" (ByVal accid As Long) As Long',
     'Public Declare Function VeskOK Lib "VESK.dll" (accid As Long) As Long',
     "VB6/VBA: VeskOK is declared"),
    ("a 16-bit result read as 32 bits", "vb6",
     '(ByVal accid As Long, ByVal hpt As Long) As Integer',
     '(ByVal accid As Long, ByVal hpt As Long) As Long',
     "VB6/VBA: VeskGetQuality is declared"),
    ("another library", "vb6",
     'Public Declare Function VeskReadD Lib "VESK.dll"',
     'Public Declare Function VeskReadD Lib "VESK32.dll"',
     "VeskReadD is declared from 'VESK32.dll'"),
    ("an 8-byte real argument passed as 4 bytes", "csharp",
     "VeskWriteA(IntPtr accid, IntPtr hpt, double value);",
     "VeskWriteA(IntPtr accid, IntPtr hpt, float value);",
     "C#: VeskWriteA is declared"),
    ("cdecl instead of stdcall", "csharp",
     "[DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]\n"
     "        public static extern int VeskReadD(",
     "[DllImport(Dll, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]\n"
     "        public static extern int VeskReadD(",
     "VeskReadD: not CallingConvention.StdCall"),
    ("a Boolean result marshalled as one byte", "csharp",
     "public static extern bool VeskOK(IntPtr accid);",
     "[return: MarshalAs(UnmanagedType.U1)] public static extern bool VeskOK(IntPtr accid);",
     "VeskOK: the result is marshalled narrower"),
    ("a C long, 8 bytes on some hosts", "python",
     '("VeskReadI", LONG, (ACCID, HPT)),', '("VeskReadI", ctypes.c_long, (ACCID, HPT)),',
     "VeskReadI: result type"),
    ("an argument left out", "python",
     '("VeskGetExtraInt", INT, (ACCID, HPT, INT)),', '("VeskGetExtraInt", INT, (ACCID, HPT)),',
     "Python ctypes: VeskGetExtraInt is declared"),
    ("vesk.def's bytes apart from the header", "def",
     "VeskReadM@16 @18", "VeskReadM@12 @18",
     "vesk.def has VeskReadM@12 but vesk.h gives 16"),
    ("an entry of vesk.def that the DLL lacks", "def",
     "VeskGetFieldType@4 @50", "VeskGetFieldType@4 @50\n    VeskFuture@4 @60",
     "VeskFuture is in vesk.def but VESK.dll does not export it"),
)


def check_copies(plant=None, exported=None):
    """Copies the checked files, plants (key, old, new) in one and checks the copies."""
    with tempfile.TemporaryDirectory(prefix="vesk-declarations-") as work:
        paths = {}
        for key in ("header", "def") + tuple(k for k, _, _ in checker.LANGUAGES):
            paths[key] = os.path.join(work, os.path.basename(OPTIONS[key]))
            shutil.copy(OPTIONS[key], paths[key])
        if plant:
            key, old, new = plant
            text = checker.read_text(paths[key])
            if old not in text:
                raise AssertionError(f"the text to change is no longer in {OPTIONS[key]}: {old!r}")
            with open(paths[key], "w", encoding="utf-8") as f:
                f.write(text.replace(old, new, 1))
        sources = {k: paths[k] for k, _, _ in checker.LANGUAGES}
        return checker.check(paths["header"], paths["def"], exported or EXPORTED, sources,
                             report=lambda *_: None)


class PlantedFaults(unittest.TestCase):
    def test_none_in_the_files_as_they_are(self):
        self.assertEqual(check_copies(), [])

    def test_each_planted_fault_is_named(self):
        for what, key, old, new, expected in CASES:
            with self.subTest(what=what, file=key):
                faults = check_copies((key, old, new))
                self.assertTrue(any(expected in f for f in faults), f"{expected!r} not in {faults}")

    def test_an_export_that_no_declaration_has(self):
        faults = check_copies(exported=dict(EXPORTED, VeskExtra=60))
        self.assertIn("VeskExtra is exported by VESK.dll but is not in vesk.def", faults)
        for _, language, _ in checker.LANGUAGES:
            self.assertIn(f"{language}: VeskExtra is not declared", faults)


def main():
    global OPTIONS, EXPORTED
    parser = argparse.ArgumentParser()
    for option in ("objdump", "dll", "def", "header") + tuple(k for k, _, _ in checker.LANGUAGES):
        parser.add_argument("--" + option, required=True)
    OPTIONS = vars(parser.parse_args())
    EXPORTED = checker.dll_exports(OPTIONS["objdump"], OPTIONS["dll"])
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
