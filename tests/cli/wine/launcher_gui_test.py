#!/usr/bin/env python3
"""The launcher starts the real VorbelKlarix.exe: copied with it into a
folder whose path has spaces, run by cmd from another working directory,
it brings up the main dialog. Runs on a private display and prefix.

Usage: launcher_gui_test.py OUT VorbelKlarix.exe VorbelKlarix.cmd"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "gui"))
from gui_test import Screen, Wine  # noqa: E402

CAPTION = "Vorbel Registry Fix - www.arvane.example - Arvane Antivirus"
FOLDER = "Klarix Launcher Real"


def main(out, exe, launcher):
    os.makedirs(out, exist_ok=True)
    screen = Screen(out)
    wine = None
    try:
        wine = Wine(screen.display, os.path.join(os.path.abspath(out), "launcher-prefix"))
        folder = os.path.join(wine.env["WINEPREFIX"], "drive_c", FOLDER)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(exe, os.path.join(folder, "VorbelKlarix.exe"))
        shutil.copy(launcher, os.path.join(folder, "VorbelKlarix.cmd"))
        with tempfile.TemporaryDirectory() as elsewhere:
            started = subprocess.Popen(
                ["wine", "cmd", "/c", "C:\\%s\\VorbelKlarix.cmd" % FOLDER], env=wine.env,
                cwd=elsewhere, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            found = None
            deadline = time.time() + 60
            while time.time() < deadline and not found:
                result = subprocess.run(["xdotool", "search", "--name", CAPTION], env=screen.env,
                                        capture_output=True, text=True)
                found = result.stdout.split()
                if not found:
                    time.sleep(0.5)
            still_running = started.poll() is None
            # The dialog is the launcher's child: stopping the prefix's server ends both.
            wine.close()
            wine = None
            started.wait(30)
        if not found:
            print("FAIL: the launcher brought up no window captioned %r" % CAPTION)
            return 1
        if not still_running:
            print("FAIL: the launcher returned while the dialog was open")
            return 1
        print("ok: the launcher started VorbelKlarix.exe from C:\\%s" % FOLDER)
        return 0
    finally:
        if wine:
            wine.close()
        screen.close()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
