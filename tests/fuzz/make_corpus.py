#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: one file per registry worth starting
from, encoded as the stream of choices fix_fuzz_target.cpp reads.

Run it again after changing the input format:
    python3 tests/fuzz/make_corpus.py tests/fuzz/corpus
"""
import os
import struct
import sys

EDGES = [0, 1, 2, 7, 8, 11, 12, 16, 17, 73, 74, 75, 76, 77, 258, 259, 260, 261, 262, 300,
         520, 1024, 4096]

REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD = 0, 1, 2, 3, 4
REG_MULTI_SZ = 7
OPS = {"open": 0, "query": 1, "set": 2, "enum": 3, "delete": 4, "close": 5}
STATUSES = [5, 2, 234, 259, 6, 1018, 87, 14, 1, 1460, 0x7FFFFFFF, -1]
MARKERS = [".exe autorun", ".EXE autorun", ".exe  autorun", ".exe\0autorun", ".exeautorun",
           ".exe autoru", ".Exe Autorun", "exe autorun", ".exe\tautorun", ".exe autorun", "",
           ".exe autorun.exe autorun"]


class Stream:
    def __init__(self):
        self.out = bytearray()

    def byte(self, value):
        self.out.append(value & 0xFF)

    def word(self, value):
        self.out += struct.pack("<H", value & 0xFFFF)

    def long(self, value):
        self.out += struct.pack("<I", value & 0xFFFFFFFF)

    def flag(self, on):
        self.byte(1 if on else 0)

    def length(self, n):
        if n in EDGES:
            self.byte(EDGES.index(n))
        else:
            self.byte(255)
            self.word(n)

    def type(self, t):
        if t < 12:
            self.byte(t)
        else:
            self.byte(250)
            self.long(t)

    def raw(self, data):
        self.out += bytes(data)


# Command key modes.
ABSENT, NO_DEFAULT, VALUE, VALUE_DENIED, EXPECTED_AS, EXPECTED_VARIED = range(6)
# Content kinds of a command value.
KIND_EXPECTED, KIND_WORM, KIND_TRAILING_SPACE, KIND_NEAR_MISS, KIND_AFTER_NUL, KIND_RAW = range(6)


def command_key(s, mode, via_machine=False, type_=REG_SZ, kind=KIND_WORM, length=None,
                extra=b"", nul_at=None, terminate=True):
    s.byte(mode)
    s.flag(via_machine)
    if mode in (VALUE, VALUE_DENIED):
        s.type(type_)
        s.byte(kind)
        if extra:
            s.length(len(extra))
            s.flag(True)
            s.byte(1)  # raw bytes follow
            s.raw(extra)
        else:
            s.length(length if length is not None else 4096)
            s.flag(False)  # cut to length (or keep, when longer than the text)
        s.flag(nul_at is not None)
        if nul_at is not None:
            s.word(nul_at)
        s.flag(terminate)
    elif mode == EXPECTED_AS:
        s.type(type_)
    elif mode == EXPECTED_VARIED:
        s.flag(terminate)
        s.flag(bool(extra))
        if extra:
            s.byte(len(extra))
            s.raw(extra)
        s.type(type_)


def all_keys(s, **kwargs):
    for _ in range(7):
        command_key(s, **kwargs)


def policy(s, mode, type_=REG_DWORD, data=b"\x01\x00\x00\x00"):
    s.byte(mode)
    if mode < 2:
        return
    s.type(type_)
    if len(data) <= 8:
        s.byte(len(data))
    else:
        s.byte(200)
        s.length(len(data))
    s.raw(data)


def run_key(s, mode, values):
    s.byte(mode)
    if mode == 0:
        return
    if mode == 3:
        s.word(len(values))
    else:
        s.byte(len(values))
    for name, type_, data in values:
        run_value(s, name, type_, data)


def run_value(s, name, type_, data):
    """name: ("marker",) | ("text", length, seed) | ("raw", bytes) |
    ("unspelled", kind, earlier, position): kind 0 puts a character outside the code page
    into the earlier-th name at position, 1 is its twin, 2 a decoy named as it is shown;
    data: (prefix bytes, marker index or None, cut or None, suffix bytes, terminate)."""
    if name[0] == "unspelled":
        s.byte(0xF0 + name[1])
        s.byte(name[2])
        if name[1] == 0:
            s.byte(name[3])
    elif name[0] == "marker":
        s.byte(3)
    elif name[0] == "text":
        s.byte(0)
        s.length(name[1])
        s.byte(name[2])
    else:
        s.byte(2)
        s.length(len(name[1]))
        s.raw(name[1])
    s.type(type_)
    prefix, marker, cut, suffix, terminate = data
    s.length(len(prefix))
    s.flag(True)
    s.raw(prefix)
    s.byte(MARKERS.index("") if marker is None else marker)
    s.flag(cut is not None)
    if cut is not None:
        s.byte(cut)
    s.length(len(suffix))
    s.flag(True)
    s.raw(suffix)
    s.flag(terminate)


def fault(s, op=None, index=0, status=5):
    if op is None:
        s.byte(0)
        return
    s.byte(1)
    s.byte(OPS[op])
    if index < 64:
        s.byte(index)
    else:
        s.byte(255)
        s.word(index)
    s.byte(STATUSES.index(status))


WORM = (b"C:\\WINDOWS\\system32\\vorbel", 0, None, b"", True)
HONEST = (b"C:\\Program Files\\Tool\\tray.exe /background", None, None, b"", True)


def seeds():
    # A clean system: nothing to do.
    s = Stream()
    all_keys(s, mode=EXPECTED_AS)
    policy(s, 2, data=b"\0\0\0\0")
    run_key(s, 1, [(("text", 4, 7), REG_SZ, HONEST)])
    fault(s)
    yield "clean", s

    # The worm's damage.
    s = Stream()
    all_keys(s, mode=VALUE, kind=KIND_WORM, length=4096)
    policy(s, 2)
    run_key(s, 1, [(("text", 4, 7), REG_SZ, HONEST), (("text", 6, 1), REG_SZ, WORM)])
    fault(s)
    yield "worm", s

    # Command values around the read capacity, typed and terminated oddly.
    s = Stream()
    command_key(s, VALUE, kind=KIND_RAW, extra=b"A" * 74)
    command_key(s, VALUE, kind=KIND_RAW, extra=b"B" * 75, terminate=False)
    command_key(s, VALUE, True, kind=KIND_RAW, extra=b"C" * 76)
    command_key(s, VALUE, type_=REG_BINARY, kind=KIND_EXPECTED, length=4096, terminate=False)
    command_key(s, EXPECTED_AS, type_=REG_EXPAND_SZ)
    command_key(s, EXPECTED_VARIED, extra=b"trailing bytes", type_=REG_BINARY)
    command_key(s, VALUE, kind=KIND_RAW, extra=b"D" * 300, nul_at=8)
    policy(s, 2, REG_SZ, b"1\0")
    run_key(s, 0, [])
    fault(s)
    yield "lengths", s

    # Near misses that must be replaced, and keys without default values.
    s = Stream()
    command_key(s, VALUE, kind=KIND_TRAILING_SPACE, length=4096)
    command_key(s, VALUE, kind=KIND_NEAR_MISS, length=4096)
    command_key(s, VALUE, kind=KIND_AFTER_NUL, length=4096)
    command_key(s, NO_DEFAULT)
    command_key(s, ABSENT)
    command_key(s, VALUE, type_=REG_DWORD, kind=KIND_RAW, length=0)
    command_key(s, VALUE, type_=0xFFFFFFFF, kind=KIND_WORM, length=4096)
    policy(s, 4, REG_BINARY, b"\0\0\0\x80")
    run_key(s, 1, [(("marker",), REG_SZ, HONEST)])
    fault(s)
    yield "near-misses", s

    # The expected text under types the shell does not read as a command,
    # beside the two string types it does.
    s = Stream()
    command_key(s, EXPECTED_AS, type_=REG_BINARY)
    command_key(s, EXPECTED_AS, type_=REG_NONE)
    command_key(s, EXPECTED_AS, type_=REG_MULTI_SZ)
    command_key(s, EXPECTED_VARIED, extra=b"\0", type_=REG_MULTI_SZ)  # its double NUL
    command_key(s, EXPECTED_VARIED, terminate=False, type_=REG_BINARY)
    command_key(s, EXPECTED_AS, True, type_=REG_EXPAND_SZ)
    command_key(s, EXPECTED_AS, type_=REG_SZ)
    policy(s, 2, data=b"\0\0\0\0")
    run_key(s, 1, [(("text", 4, 7), REG_SZ, HONEST)])
    fault(s)
    yield "command-types", s

    # Policy values the reset must leave alone.
    for label, mode, type_, data in [("policy-long", 2, REG_DWORD, b"\x01" * 5),
                                     ("policy-empty", 2, REG_BINARY, b""),
                                     ("policy-denied", 3, REG_DWORD, b"\x01\0\0\0"),
                                     ("policy-no-value", 1, 0, b"")]:
        s = Stream()
        all_keys(s, mode=EXPECTED_AS)
        policy(s, mode, type_, data)
        run_key(s, 1, [(("text", 3, 2), REG_SZ, WORM)])
        fault(s)
        yield label, s

    # Run values at and past the name and data capacities, every marker variant.
    values = []
    for i, marker in enumerate(MARKERS):
        values.append((("text", 8, i), REG_SZ, (b"C:\\x\\y", MARKERS.index(marker), None, b"", True)))
    values += [
        (("text", 259, 1), REG_SZ, WORM),
        (("text", 260, 2), REG_SZ, WORM),
        (("text", 261, 3), REG_SZ, WORM),
        (("text", 5, 4), REG_SZ, (b"x" * 247, 0, None, b"", True)),   # marker ends at 259
        (("text", 5, 5), REG_SZ, (b"x" * 248, 0, None, b"", True)),   # data of 261 bytes
        (("text", 5, 6), REG_BINARY, (b"x" * 300, 0, None, b"", False)),
        (("text", 5, 7), REG_SZ, (b"x\0y", 0, None, b"", True)),       # marker after a NUL
        (("text", 5, 8), REG_SZ, (b"x", 0, 6, b"autorun", True)),       # cut, then the rest
        (("raw", b"a\0b"), REG_SZ, WORM),
        (("raw", b""), REG_DWORD, WORM),
        (("text", 9, 9), REG_SZ, HONEST),
    ]
    s = Stream()
    all_keys(s, mode=VALUE, kind=KIND_WORM, length=4096)
    policy(s, 2)
    run_key(s, 1, values)
    fault(s)
    yield "run-edges", s

    # Many values, every other one marked.
    many = []
    for i in range(300):
        many.append((("text", 6 + i % 40, i % 256), REG_SZ, WORM if i % 2 else HONEST))
    s = Stream()
    all_keys(s, mode=EXPECTED_AS)
    policy(s, 0)
    run_key(s, 3, many)
    fault(s)
    yield "run-many", s

    # Names the enumeration cannot spell: one with a character outside the
    # code page beside a decoy of its shown name, and a twin of an honest value.
    s = Stream()
    all_keys(s, mode=EXPECTED_AS)
    policy(s, 2, data=b"\0\0\0\0")
    run_key(s, 1, [(("text", 4, 7), REG_SZ, HONEST),
                   (("unspelled", 0, 0, 2), REG_SZ, WORM),
                   (("unspelled", 2, 1, 0), REG_SZ, HONEST),
                   (("unspelled", 1, 0, 0), REG_SZ, WORM),
                   (("unspelled", 2, 1, 0), REG_SZ, WORM)])
    fault(s)
    yield "run-unspelled", s

    # Keys that refuse every open.
    s = Stream()
    command_key(s, VALUE_DENIED, kind=KIND_WORM, length=4096)
    for _ in range(6):
        command_key(s, VALUE, kind=KIND_WORM, length=4096)
    policy(s, 3)
    run_key(s, 2, [(("text", 6, 1), REG_SZ, WORM)])
    fault(s)
    yield "denied", s

    # One fault on each operation, at the quick check and in the pass.
    for op, index, status in [("open", 0, 5), ("query", 0, 234), ("query", 0, 2), ("set", 0, 5),
                              ("open", 1, 5), ("query", 1, 5), ("set", 1, 5), ("close", 0, 6),
                              ("open", 16, 2), ("enum", 0, 259), ("enum", 1, 234),
                              ("delete", 0, 5), ("set", 9, 5), ("close", 16, 6)]:
        s = Stream()
        all_keys(s, mode=VALUE, kind=KIND_WORM, length=4096)
        policy(s, 2)
        run_key(s, 1, [(("text", 4, 7), REG_SZ, HONEST), (("text", 6, 1), REG_SZ, WORM),
                       (("text", 7, 2), REG_EXPAND_SZ, WORM), (("text", 8, 3), REG_SZ, HONEST)])
        fault(s, op, index, status)
        yield "fault-%s-%d-%d" % (op, index, status), s


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                                 "corpus")
    # The folder also holds the hive fuzzer's seeds: only this script's own
    # files are rewritten.
    os.makedirs(folder, exist_ok=True)
    for label, stream in seeds():
        with open(os.path.join(folder, label), "wb") as f:
            f.write(stream.out)


if __name__ == "__main__":
    main()
