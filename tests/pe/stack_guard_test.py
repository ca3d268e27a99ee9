#!/usr/bin/env python3
"""The programs' own stack guard, run under Wine through a probe linked with
it (stack_guard_probe.cpp): the value is set at start-up (not the fixed one
it holds before), differs from one start to the next, begins with a zero
byte; and a frame written past its end, or a checked copy asked to overflow
its buffer, ends the process with STATUS_STACK_BUFFER_OVERRUN and nothing
else.

Usage: stack_guard_test.py PROBE.exe"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = ["bash", os.path.join(ROOT, "scripts", "wine-run.sh")]
FIXED_GUARD = 0xFF0A0000
STATUS_STACK_BUFFER_OVERRUN = 0xC0000409

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def probe(path, *args):
    result = subprocess.run(WINE + [path] + list(args), capture_output=True, text=True,
                            timeout=120)
    return result.returncode, result.stdout


def main(path):
    guards = []
    for _ in range(3):
        code, out = probe(path, "guard")
        found = re.search(r"guard 0x([0-9a-f]{8})", out)
        check(code == 0 and found is not None, "the probe prints its guard: %r" % out.strip())
        if found:
            guards.append(int(found.group(1), 16))
    check(all(g != FIXED_GUARD and g != 0 for g in guards), "the guard is set at start-up")
    check(all(g & 0xFF == 0 for g in guards), "the guard begins with a zero byte")
    check(len(set(guards)) == len(guards), "each start has a guard of its own: %s" %
          ", ".join("0x%08x" % g for g in guards))
    for mode, what in (("smash", "a frame written past its end"),
                       ("copy", "a checked copy past its buffer")):
        code, out = probe(path, "run", mode)
        found = re.search(r"exit 0x([0-9a-f]{8})", out)
        check(found is not None and int(found.group(1), 16) == STATUS_STACK_BUFFER_OVERRUN,
              "%s ends the process with STATUS_STACK_BUFFER_OVERRUN: %r" % (what, out.strip()))
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
