#!/usr/bin/env python3
"""Runs one Windows program under Wine on a private Xvfb, in the GUI tests'
own prefix, and exits with its exit code. Usage: with_display.py OUT PROGRAM [ARGS...]"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_test import Screen, Wine  # noqa: E402


def main(out, program, *args):
    screen = Screen(out)
    wine = None
    try:
        wine = Wine(screen.display, os.path.join(os.path.abspath(out), "wineprefix"))
        return subprocess.run(["wine", program, *args], env=wine.env,
                              stdin=subprocess.DEVNULL).returncode
    finally:
        if wine:
            wine.close()
        screen.close()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
