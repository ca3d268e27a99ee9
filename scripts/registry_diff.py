#!/usr/bin/env python3
"""Prints what changed between two sets of `reg export` files.

Usage: registry_diff.py BEFORE.reg... -- AFTER.reg...
Each line of output is one key or value added, deleted or changed."""
import re
import sys


def read_export(paths):
    keys = {}
    for path in paths:
        raw = open(path, "rb").read()
        text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("latin-1")
        # A value's data may go on over several lines ending in a backslash.
        text = re.sub(r"\\\r?\n\s*", "", text)
        key = None
        for line in text.splitlines():
            if line.startswith("[") and line.endswith("]"):
                key = line[1:-1]
                keys[key] = {}
            elif key is not None and "=" in line:
                m = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
                if m:
                    keys[key][m.group(1)] = m.group(2)
    return keys


def main(argv):
    split = argv.index("--")
    before, after = read_export(argv[:split]), read_export(argv[split + 1:])
    changes = []
    for key in sorted(set(before) | set(after)):
        if key not in before:
            changes.append("key added:     [%s]" % key)
        elif key not in after:
            changes.append("key deleted:   [%s]" % key)
        old, new = before.get(key, {}), after.get(key, {})
        for name in sorted(set(old) | set(new)):
            shown = "(Default)" if name == "@" else name
            if name not in old:
                changes.append("value added:   [%s] %s = %s" % (key, shown, new[name]))
            elif name not in new:
                changes.append("value deleted: [%s] %s (was %s)" % (key, shown, old[name]))
            elif old[name] != new[name]:
                changes.append("value changed: [%s] %s: %s -> %s" % (key, shown, old[name], new[name]))
    print("\n".join(changes) if changes else "nothing changed")


if __name__ == "__main__":
    main(sys.argv[1:])
