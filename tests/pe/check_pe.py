#!/usr/bin/env python3
"""Reads Windows executables and fails if their hardening has regressed.

For each image: DllCharacteristics must carry DYNAMIC_BASE (ASLR) and
NX_COMPAT (DEP); the relocations must be kept (a base relocation directory,
and no RELOCS_STRIPPED flag), or the loader cannot move the image; and every
DLL it imports, directly or delay-loaded, must be a system DLL from the list
below, so that nothing from the exe's own folder is loaded through the import
table. And the image must start on Windows XP SP3: every function it imports
must be one that XP SP3's DLL of that name exports (the lists in xp_exports/,
which say where they come from), and its subsystem version must be at most
5.1, or XP's loader refuses it. Wine cannot show either: it exports every
function whatever Windows version it reports.

    check_pe.py IMAGE...                 exit 1 if any image has a problem
    check_pe.py --expect KIND,... IMAGE  exit 0 only if exactly these kinds of
                                         problem are found (to test this check)

Written with the standard library only; it reads the PE headers directly.
"""
import os
import struct
import sys

DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
RELOCS_STRIPPED = 0x0001
IMPORT_DIRECTORY, RELOC_DIRECTORY, DELAY_IMPORT_DIRECTORY = 1, 5, 13

# DLLs of Windows itself. The common ones the program may need, nothing else:
# adding one here is a decision, not a formality.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll", "msvcrt.dll",
    "shell32.dll", "version.dll", "ole32.dll", "oleaut32.dll", "comdlg32.dll", "shlwapi.dll",
    "uxtheme.dll", "imm32.dll",
}

# The highest subsystem version Windows XP's loader accepts.
XP_SUBSYSTEM_VERSION = (5, 1)
XP_EXPORTS_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xp_exports")


def xp_exports(dll):
    """The names Windows XP SP3's dll exports, or None if there is no list for
    it. A line holds one name; '#' starts a comment."""
    path = os.path.join(XP_EXPORTS_FOLDER, dll.lower() + ".txt")
    if not os.path.exists(path):
        return None
    names = set()
    with open(path, encoding="ascii") as f:
        for line in f:
            name = line.split("#", 1)[0].strip()
            if name:
                names.add(name)
    return names


class BadImage(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise BadImage("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise BadImage("no PE signature")
        coff = pe + 4
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        magic = self.u16(optional)
        if magic == 0x10B:
            self.image_base = self.u32(optional + 28)
            directories = optional + 96
        elif magic == 0x20B:
            self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
            directories = optional + 112
        else:
            raise BadImage("unknown optional header magic 0x%x" % magic)
        self.dll_characteristics = self.u16(optional + 70)
        self.subsystem_version = (self.u16(optional + 48), self.u16(optional + 50))
        self.pe32_plus = magic == 0x20B
        count = self.u32(directories - 4)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(min(count, 16))]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("latin-1")
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((name, vaddr, max(vsize, rawsize), rawptr, rawsize))

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for _, vaddr, size, rawptr, rawsize in self.sections:
            if vaddr <= rva < vaddr + size and rva - vaddr < rawsize:
                return rawptr + rva - vaddr
        raise BadImage("address 0x%x is in no section" % rva)

    def text(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("latin-1")

    def functions(self, rva, address_base=0):
        """The names of the functions a lookup table at rva imports; '#N'
        for one imported by ordinal. address_base is subtracted from the
        table's entries (old-style delay-load tables hold addresses)."""
        width, ordinal_flag = (8, 1 << 63) if self.pe32_plus else (4, 1 << 31)
        names = []
        entry = self.offset(rva)
        while True:
            thunk = struct.unpack_from("<Q" if self.pe32_plus else "<I", self.data, entry)[0]
            if not thunk:
                return names
            if thunk & ordinal_flag:
                names.append("#%d" % (thunk & 0xFFFF))
            else:
                names.append(self.text(thunk - address_base + 2))  # past the hint
            entry += width

    def imported_functions(self):
        """[(dll, [function, ...]), ...], direct imports then delay-loaded."""
        found = []
        rva, size = self.directory(IMPORT_DIRECTORY)
        if rva and size:
            entry = self.offset(rva)
            while True:
                fields = struct.unpack_from("<IIIII", self.data, entry)
                if not any(fields):
                    break
                lookup, name, thunks = fields[0], fields[3], fields[4]
                found.append((self.text(name), self.functions(lookup or thunks)))
                entry += 20
        rva, size = self.directory(DELAY_IMPORT_DIRECTORY)
        if rva and size:
            entry = self.offset(rva)
            while True:
                fields = struct.unpack_from("<IIIIIIII", self.data, entry)
                if not any(fields):
                    break
                # Old-style descriptors hold addresses, not offsets from the base.
                base = 0 if fields[0] & 1 else self.image_base
                found.append((self.text(fields[1] - base), self.functions(fields[4] - base, base)))
                entry += 32
        return found

    def imports(self):
        """The names of the DLLs the image imports from, delay-loaded ones included."""
        return [dll for dll, _ in self.imported_functions()]

def problems(path):
    """(kind, text) for each problem found in the image at path."""
    with open(path, "rb") as f:
        image = Image(f.read())
    found = []
    if not image.dll_characteristics & DYNAMIC_BASE:
        found.append(("dynamicbase", "DllCharacteristics lacks DYNAMIC_BASE"))
    if not image.dll_characteristics & NX_COMPAT:
        found.append(("nxcompat", "DllCharacteristics lacks NX_COMPAT"))
    rva, size = image.directory(RELOC_DIRECTORY)
    if not (rva and size) or image.characteristics & RELOCS_STRIPPED:
        found.append(("relocations", "relocations stripped"))
    for name in image.imports():
        if name.lower() not in SYSTEM_DLLS:
            found.append(("import", "imports %s, which is not a system DLL" % name))
    if image.subsystem_version > XP_SUBSYSTEM_VERSION:
        found.append(("subsystem", "subsystem version %d.%d is above %d.%d, the highest Windows XP starts" % (
            image.subsystem_version + XP_SUBSYSTEM_VERSION)))
    for dll, functions in image.imported_functions():
        if dll.lower() not in SYSTEM_DLLS:
            continue  # refused above already
        exports = xp_exports(dll)
        if exports is None:
            found.append(("xp-import", "imports from %s, which has no list of its Windows XP SP3 "
                          "exports in xp_exports/" % dll))
            continue
        for function in functions:
            if function not in exports:
                found.append(("xp-import", "imports %s from %s, which Windows XP SP3's %s does "
                              "not export" % (function, dll, dll)))
    return image, found


def main(argv):
    expect = None
    if len(argv) > 1 and argv[1] == "--expect":
        expect = set(argv[2].split(","))
        argv = argv[:1] + argv[3:]
    if len(argv) < 2:
        print(__doc__)
        return 2
    failed = False
    for path in argv[1:]:
        try:
            image, found = problems(path)
        except (BadImage, OSError, struct.error, ValueError) as error:
            print("%s: cannot read: %s" % (path, error))
            failed = True
            continue
        print("%s: DllCharacteristics 0x%04x, relocations %s, subsystem version %d.%d, imports %s" % (
            path, image.dll_characteristics,
            "kept" if image.directory(RELOC_DIRECTORY)[1] else "none",
            image.subsystem_version[0], image.subsystem_version[1],
            ", ".join(image.imports()) or "none"))
        for dll, functions in image.imported_functions():
            print("  %s: %s" % (dll, " ".join(functions)))
        for _, text in found:
            print("  problem: " + text)
        kinds = {kind for kind, _ in found}
        if expect is None:
            failed = failed or bool(found)
        elif kinds != expect:
            print("  expected exactly the problems %s, found %s" % (
                ", ".join(sorted(expect)), ", ".join(sorted(kinds)) or "none"))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
