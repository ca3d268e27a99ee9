#!/usr/bin/env python3
"""Reads the built VorbelKlarix.exe's PE headers: a 32-bit GUI program whose
imports are system DLLs only, all of them ones Windows loads from its own
folder whatever folder the exe runs from (the KnownDLLs), and which reaches
the calls older systems lack through GetProcAddress instead of importing them.
The program starts with its own start-up code, which runs the static
constructors only: the image must hold no TLS callbacks and no C runtime
initializer section, which that code would silently never run.

Usage: exe_structure_test.py VorbelKlarix.exe"""
import struct
import sys

# System DLLs on the KnownDLLs list, which no DLL beside the exe can stand in for.
KNOWN_SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll"}
# Only the relaunch with administrator rights needs these; loaded at every
# start they would cost more than the rest of the program's start-up.
LOADED_WHEN_NEEDED = {"shell32.dll", "ole32.dll"}
# Imported, these would keep the program from starting where they are missing.
LATE_CALLS = {"SetDefaultDllDirectories", "SetDllDirectoryA"}

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def read_pe(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    import_rva = struct.unpack_from("<I", data, optional + 96 + 8)[0]
    tls_rva = struct.unpack_from("<I", data, optional + 96 + 9 * 8)[0]
    table = []
    section_names = set()
    for i in range(sections):
        s = optional + optional_size + 40 * i
        section_names.add(data[s:s + 8].rstrip(b"\0").decode("ascii", "replace"))
        vsize, vaddr, rsize, raddr = struct.unpack_from("<IIII", data, s + 8)
        table.append((vaddr, max(vsize, rsize), raddr))

    def at(rva):
        for vaddr, size, raddr in table:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raddr
        raise ValueError("RVA %#x outside every section" % rva)

    def text(rva):
        start = at(rva)
        return data[start:data.index(b"\0", start)].decode("ascii")

    imports = {}
    entry = at(import_rva)
    while True:
        lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", data, entry)
        if name_rva == 0:
            break
        names = []
        position = at(lookup or thunks)
        while True:
            thunk = struct.unpack_from("<I", data, position)[0]
            if thunk == 0:
                break
            names.append("#%d" % (thunk & 0xFFFF) if thunk & 0x80000000 else text(thunk + 2))
            position += 4
        imports[text(name_rva).lower()] = names
        entry += 20
    return machine, magic, subsystem, imports, tls_rva, section_names


def main(path):
    machine, magic, subsystem, imports, tls_rva, section_names = read_pe(path)
    check(machine == 0x14C and magic == 0x10B, "a 32-bit x86 program")
    check(subsystem == 2, "the GUI subsystem (no console window)")
    check(set(imports) <= KNOWN_SYSTEM_DLLS, "imports only known system DLLs: %s"
          % sorted(imports))
    check(not set(imports) & LOADED_WHEN_NEEDED, "the shell and COM loaded only to start again")
    imported = {name for names in imports.values() for name in names}
    check(not imported & LATE_CALLS, "DLL search calls reached by GetProcAddress, not imported")
    check("GetProcAddress" in imported, "GetProcAddress imported for them")
    check(tls_rva == 0, "no TLS directory (no callbacks the start-up would not run)")
    check(".CRT" not in section_names and ".tls" not in section_names,
          "no C runtime initializer or TLS section: %s" % sorted(section_names))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
