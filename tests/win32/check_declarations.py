#!/usr/bin/env python3
"""Checks the SDK's declarations of VESK.dll for other languages.

Every function that the DLL exports (objdump -p) or that vesk.def lists must
be declared in the Pascal unit, the VB6/VBA module, the C# class and the
Python ctypes module, under its exported name, __stdcall, from VESK.dll, with
the arguments and the result that include/vesk.h gives it. Each C type of the
header is reduced to how it travels in an i386 __stdcall call (its "kind"):
a 32-bit integer, a 16-bit integer (results only), a handle, the address of
data, a 4-byte or an 8-byte real. The header's argument bytes must also be the "@N" of the entry
in vesk.def. A declaration must match kind by kind, so a float declared as an
integer, a WORD result read as 32 bits, a handle passed by reference or a
missing argument is caught, not just a wrong byte count.

A declared name that the DLL does not export and the header does not know is
reported and left unchecked: the SDK may declare an export ahead of the DLL
it is checked against.

  check_declarations.py --objdump OBJDUMP --dll VESK.dll --def vesk.def \
      --header vesk.h --pascal vesk.pas --vb6 Vesk.bas --csharp Vesk.cs \
      --python vesk_ctypes.py
"""

import argparse
import ctypes
import re
import subprocess
import sys
import types

# Importing the ctypes module under check must leave no __pycache__ in the tree.
sys.dont_write_bytecode = True

DLL_NAME = "VESK.dll"

# The kinds: "i32" a 32-bit integer, "u16" a 16-bit one (results only),
# "f32" and "f64" reals, "h32" a handle (ACCID, HPT, HWND), "ptr" the address
# of data (a text, a buffer, a FILETIME), "w32" a 32-bit value that is an
# integer or an address alike (WPARAM and its kin in C; a VB Long, since VB
# has no pointer type), "ip" a language's pointer-sized value that stands for
# a handle or an address (C#'s IntPtr, ctypes' c_void_p, Pascal's Pointer).
STACK_BYTES = {"i32": 4, "u16": 4, "h32": 4, "ptr": 4, "w32": 4, "ip": 4, "f32": 4, "f64": 8}

# For each kind of the header, the kinds a declaration may give it. A handle
# passed by reference (VB's default), a real passed as an integer, a 16-bit
# result read as 32 bits or an 8-byte real as 4 bytes is a fault.
COMPATIBLE = {
    "void": {"void"},
    "i32": {"i32", "w32"},
    "u16": {"u16"},
    "f32": {"f32"},
    "f64": {"f64"},
    "h32": {"h32", "ip", "w32"},
    "ptr": {"ptr", "ip", "w32"},
    "w32": {"w32", "i32", "ip"},
}


def kind_matches(declared, expected):
    return declared in COMPATIBLE.get(expected, ())


def signature_matches(declared, expected):
    (dres, dargs), (eres, eargs) = declared, expected
    return (kind_matches(dres, eres) and len(dargs) == len(eargs)
            and all(kind_matches(d, e) for d, e in zip(dargs, eargs)))

# ---- include/vesk.h ---------------------------------------------------------

C_KINDS = {
    "void": "void",
    "int": "i32",
    "LONG": "i32",
    "DWORD": "i32",
    "BOOL": "i32",
    "UINT": "i32",
    "WPARAM": "w32",
    "LPARAM": "w32",
    "LRESULT": "w32",
    "WORD": "u16",
    "float": "f32",
    "double": "f64",
    "ACCID": "h32",
    "HPT": "h32",
    "HWND": "h32",
}


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Failures:
    def __init__(self):
        self.items = []

    def add(self, text):
        self.items.append(text)


def c_kind(text, failures, where):
    text = " ".join(text.replace("*", " * ").split())
    if "*" in text:
        return "ptr"
    words = [w for w in text.split() if w not in ("const", "struct")]
    if len(words) == 1 and words[0] in C_KINDS:
        return C_KINDS[words[0]]
    failures.add(f"{where}: C type '{text}' has no kind in this check")
    return "?"


def parse_header(path, failures):
    text = read_text(path)
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    found = {}
    pattern = re.compile(r"([A-Za-z_][\w \t\*]*?)\s*\b(?:WINAPI|CALLBACK)\s+(\w+)\s*\(([^)]*)\)\s*;")
    for m in pattern.finditer(text):
        ret, name, params = m.group(1), m.group(2), " ".join(m.group(3).split())
        where = f"vesk.h {name}"
        args = []
        if params and params != "void":
            for param in params.split(","):
                param = param.strip()
                pm = re.match(r"(.*?)(\w+)$", param)
                if not pm or not pm.group(1).strip():
                    failures.add(f"{where}: cannot read the parameter '{param}'")
                    continue
                args.append(c_kind(pm.group(1), failures, where))
        found[name] = (c_kind(ret, failures, where), tuple(args))
    return found


# ---- vesk.def and the DLL ---------------------------------------------------


def parse_def(path):
    entries = {}
    for line in read_text(path).splitlines():
        m = re.match(r"\s*([A-Za-z_]\w*)@(\d+)\s+@(\d+)\s*$", line)
        if m:
            entries[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return entries


def dll_exports(objdump, dll):
    out = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    base = None
    names = {}
    section = None
    for line in out.splitlines():
        m = re.search(r"Export Address Table -- Ordinal Base (\d+)", line)
        if m:
            base = int(m.group(1))
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        if not line.strip():
            section = None
            continue
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
        if section == "names" and m and base is not None:
            names[m.group(2)] = int(m.group(1)) + base
    return names


# ---- the declarations ---------------------------------------------------------
#
# Each parser gives {exported name: (result kind, argument kinds, library)}.


def pascal_declarations(path, failures):
    text = read_text(path)
    text = re.sub(r"\{.*?\}|\(\*.*?\*\)|//[^\n]*", " ", text, flags=re.S)
    consts = {m.group(1).lower(): m.group(2) for m in re.finditer(r"\b(\w+)\s*=\s*'([^']*)'\s*;", text)}
    kinds = {
        "longint": "i32", "longword": "i32", "cardinal": "i32", "dword": "i32", "bool": "i32",
        "longbool": "i32", "uint": "i32", "wparam": "w32", "lparam": "w32", "lresult": "w32",
        "word": "u16", "single": "f32", "double": "f64",
        "accid": "h32", "hpt": "h32", "hwnd": "h32", "pansichar": "ptr", "pointer": "ip",
        "pfiletime": "ptr",
    }  # fmt: skip
    decl = re.compile(
        r"\b(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;"
        r"\s*stdcall\s*;\s*external\s+(\w+|'[^']*')\s+name\s+'(\w+)'\s*;",
        re.I | re.S,
    )
    found = {}
    for m in decl.finditer(text):
        what, ident, params, ret, lib, name = m.groups()
        where = f"{path}: {ident}"
        lib = lib.strip("'") if lib.startswith("'") else consts.get(lib.lower(), "?")
        if what.lower() == "procedure":
            result = "void"
        else:
            result = kinds.get((ret or "").lower())
            if result is None:
                failures.add(f"{where}: result type '{ret}' has no kind in this check")
        args = []
        for group in filter(None, (g.strip() for g in (params or "").split(";"))):
            gm = re.match(r"(?:(var|out|const)\s+)?([\w\s,]+?)\s*:\s*(\w+)$", group, re.I | re.S)
            if not gm:
                failures.add(f"{where}: cannot read the parameters '{group}'")
                continue
            mode, idents, ptype = gm.groups()
            if mode and mode.lower() == "const":
                failures.add(f"{where}: a const parameter is passed as the compiler likes; name the mode")
            kind = "ptr" if mode and mode.lower() in ("var", "out") else kinds.get(ptype.lower())
            if kind is None:
                failures.add(f"{where}: parameter type '{ptype}' has no kind in this check")
            args += [kind] * len(idents.split(","))
        found[name] = (result, tuple(args), lib)
    externals = len(re.findall(r"\bexternal\b", text, re.I))
    if externals != len(found):
        failures.add(f"{path}: {externals} external declarations, {len(found)} of the form "
                     "'...; stdcall; external <lib> name '<Name>';'")
    return found


def vb6_declarations(path, failures):
    lines = []
    for raw in read_text(path).replace(" _\n", " ").splitlines():
        # A comment starts at a quote that is outside a string.
        in_string = False
        for i, ch in enumerate(raw):
            if ch == '"':
                in_string = not in_string
            elif ch == "'" and not in_string:
                raw = raw[:i]
                break
        lines.append(raw)
    kinds = {"long": "w32", "integer": "u16", "single": "f32", "double": "f64"}
    decl = re.compile(
        r"^\s*(?:(?:Public|Private)\s+)?Declare\s+(?:PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+"
        r'Lib\s+"([^"]+)"\s*(?:Alias\s+"([^"]+)"\s*)?\(([^)]*)\)\s*(?:As\s+(\w+))?\s*$',
        re.I,
    )
    found = {}
    declares = 0
    for line in lines:
        if re.search(r"\bDeclare\b", line, re.I):
            declares += 1
        m = decl.match(line)
        if not m:
            continue
        what, ident, lib, alias, params, ret = m.groups()
        name = alias or ident
        where = f"{path}: {ident}"
        if what.lower() == "sub":
            result = "void"
        else:
            result = kinds.get((ret or "").lower())
            if result is None:
                failures.add(f"{where}: result type '{ret}' has no kind in this check")
        args = []
        for param in filter(None, (p.strip() for p in params.split(","))):
            pm = re.match(r"(?:(ByVal|ByRef)\s+)?(\w+)\s+As\s+(\w+)$", param, re.I)
            if not pm:
                failures.add(f"{where}: cannot read the parameter '{param}'")
                continue
            mode, _, ptype = pm.groups()
            if not mode or mode.lower() == "byref":
                args.append("ptr")  # VB passes by reference unless told ByVal
            elif ptype.lower() == "string":
                args.append("ptr")  # ByVal String: the address of an ANSI copy
            elif ptype.lower() in ("long", "single", "double"):
                args.append(kinds[ptype.lower()])
            else:
                failures.add(f"{where}: parameter 'ByVal ... As {ptype}' has no kind in this check")
        found[name] = (result, tuple(args), lib)
    if declares != len(found):
        failures.add(f"{path}: {declares} Declare statements, {len(found)} of a form this check reads")
    return found


def csharp_declarations(path, failures):
    text = read_text(path)
    text = re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)
    consts = {m.group(1): m.group(2) for m in re.finditer(r"const\s+string\s+(\w+)\s*=\s*\"([^\"]*)\"", text)}
    kinds = {
        "int": "i32", "uint": "i32", "bool": "i32", "ushort": "u16", "float": "f32",
        "double": "f64", "IntPtr": "ip", "string": "ptr", "StringBuilder": "ptr", "void": "void",
    }  # fmt: skip
    decl = re.compile(
        r"\[DllImport\(([^)]*)\)\]\s*((?:\[[^\]]*\]\s*)*)(?:(?:public|internal|private)\s+)?"
        r"static\s+extern\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;",
        re.S,
    )
    found = {}
    for m in decl.finditer(text):
        attrs, extra, ret, ident, params = m.groups()
        where = f"{path}: {ident}"
        first = attrs.split(",")[0].strip()
        lib = first.strip('"') if first.startswith('"') else consts.get(first, "?")
        em = re.search(r"EntryPoint\s*=\s*\"(\w+)\"", attrs)
        name = em.group(1) if em else ident
        if not re.search(r"CallingConvention\s*=\s*CallingConvention\.(StdCall|Winapi)\b", attrs):
            failures.add(f"{where}: not CallingConvention.StdCall")
        if not re.search(r"ExactSpelling\s*=\s*true", attrs):
            failures.add(f"{where}: without ExactSpelling = true the runtime may bind another name")
        if re.search(r"MarshalAs\(UnmanagedType\.(U1|I1|I2|U2|VariantBool)\)", extra):
            failures.add(f"{where}: the result is marshalled narrower than 32 bits")
        result = kinds.get(ret)
        if result is None:
            failures.add(f"{where}: result type '{ret}' has no kind in this check")
        args = []
        for param in filter(None, (p.strip() for p in params.split(","))):
            pm = re.match(r"((?:\[[^\]]*\]\s*)*)(?:(ref|out|in)\s+)?(\w+(?:\[\])?)\s+(\w+)$", param)
            if not pm:
                failures.add(f"{where}: cannot read the parameter '{param}'")
                continue
            pattrs, mode, ptype, _ = pm.groups()
            if re.search(r"UnmanagedType\.(LPWStr|LPTStr|BStr|U1|I1)", pattrs):
                failures.add(f"{where}: parameter '{param}' is not marshalled as the header has it")
            kind = "ptr" if mode or ptype.endswith("[]") else kinds.get(ptype)
            if kind is None or kind == "void":
                failures.add(f"{where}: parameter type '{ptype}' has no kind in this check")
            args.append(kind)
        found[name] = (result, tuple(args), lib)
    externs = len(re.findall(r"\bextern\b", text))
    if externs != len(found):
        failures.add(f"{path}: {externs} extern methods, {len(found)} with a [DllImport] this check reads")
    return found


def ctypes_kind(t):
    if t is None:
        return "void"
    if t is ctypes.c_float:
        return "f32"
    if t is ctypes.c_double:
        return "f64"
    if isinstance(t, type):
        if issubclass(t, ctypes.c_void_p):
            return "ip"
        if issubclass(t, (ctypes.c_char_p, ctypes._Pointer, ctypes._CFuncPtr)):
            return "ptr"
        if issubclass(t, ctypes._SimpleCData) and t._type_ in "bBhHiIlLqQ":
            # Fixed widths only: c_long is 8 bytes on some hosts, 4 on Windows.
            return {4: "i32", 2: "u16"}.get(ctypes.sizeof(t))
    return None


def python_declarations(path, failures):
    # The module's source run in a module of its own; it loads VESK.dll only
    # when asked to, so this works on any Python.
    module = types.ModuleType("vesk_ctypes_under_check")
    module.__file__ = path
    sys.modules[module.__name__] = module
    with open(path, encoding="utf-8") as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    found = {}
    for name, restype, argtypes in module.PROTOTYPES:
        where = f"{path}: {name}"
        result = ctypes_kind(restype)
        if result is None:
            failures.add(f"{where}: result type {restype} has no kind in this check")
        args = []
        for t in argtypes:
            kind = ctypes_kind(t)
            if kind is None or kind == "void":
                failures.add(f"{where}: argument type {t} has no kind in this check")
            args.append(kind)
        if name in found:
            failures.add(f"{where}: declared twice")
        found[name] = (result, tuple(args), module.DLL_NAME)
    return found


# ---- the check ------------------------------------------------------------------


def describe(result, args):
    size = sum(STACK_BYTES.get(a, 0) for a in args)
    return f"{result}({', '.join(args)}) [{size} bytes]"


LANGUAGES = (
    ("pascal", "Pascal", pascal_declarations),
    ("vb6", "VB6/VBA", vb6_declarations),
    ("csharp", "C#", csharp_declarations),
    ("python", "Python ctypes", python_declarations),
)


def check(header_path, def_path, exported, sources, report=print):
    """Checks the declarations in sources ({"pascal": path, ...}) against the
    header, vesk.def and the DLL's exported names; returns the faults."""
    failures = Failures()
    header = parse_header(header_path, failures)
    entries = parse_def(def_path)
    if not entries:
        failures.add("vesk.def: no entries")
    if not exported:
        failures.add("VESK.dll: no exported names")

    # The entry point is exported but no client calls it.
    wanted = (set(entries) | set(exported)) - {"DllMain"}
    for name in sorted(wanted):
        if name not in entries:
            failures.add(f"{name} is exported by VESK.dll but is not in vesk.def")
        elif name not in exported:
            failures.add(f"{name} is in vesk.def but VESK.dll does not export it")
        if name not in header:
            failures.add(f"{name} is exported but vesk.h does not declare it")
        elif name in entries:
            size = sum(STACK_BYTES.get(a, 0) for a in header[name][1])
            if size != entries[name][0]:
                failures.add(f"vesk.def has {name}@{entries[name][0]} but vesk.h gives {size} bytes of arguments")

    for key, language, read in LANGUAGES:
        before = len(failures.items)
        # Declarations of other libraries (helpers from kernel32, say) are not ours.
        declared = {n: d for n, d in read(sources[key], failures).items()
                    if n in wanted or d[2].lower() == DLL_NAME.lower()}
        for name in sorted(wanted):
            if name not in declared:
                failures.add(f"{language}: {name} is not declared")
                continue
            result, args, lib = declared[name]
            if lib.lower() != DLL_NAME.lower():
                failures.add(f"{language}: {name} is declared from '{lib}', not {DLL_NAME}")
            if name in header and not signature_matches((result, args), header[name]):
                failures.add(f"{language}: {name} is declared {describe(result, args)}, "
                             f"vesk.h has {describe(*header[name])}")
        for name in sorted(set(declared) - wanted):
            if name in header:
                failures.add(f"{language}: {name} is declared and in vesk.h but not exported")
            else:
                report(f"note: {language} declares {name}, which this VESK.dll does not export (not checked)")
        checked = len(wanted & set(declared))
        state = "ok" if len(failures.items) == before else "FAILED"
        report(f"{language}: {checked} of {len(wanted)} exports declared, {state}")
    report(f"declarations: {len(wanted)} exports, {len(failures.items)} faults")
    return failures.items


def main():
    parser = argparse.ArgumentParser()
    for option in ("objdump", "dll", "def", "header") + tuple(key for key, _, _ in LANGUAGES):
        parser.add_argument("--" + option, required=True)
    options = vars(parser.parse_args())
    exported = dll_exports(options["objdump"], options["dll"])
    faults = check(options["header"], options["def"], exported, options)
    for fault in faults:
        print("FAILED:", fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
