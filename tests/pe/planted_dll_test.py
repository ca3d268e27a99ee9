#!/usr/bin/env python3
"""A DLL planted beside the program under a system DLL's name is not loaded.

The program runs elevated from wherever it was downloaded, often a folder of
other files; a DLL there named like one the system loads on demand would run
with the program's rights. The program locks the DLL search to the system
folder as the first thing it does.

How the test works, under Wine on a private X server, in a Wine prefix of
its own (Wine binds a prefix's desktop to the display of the first program
that needs one, which in the shared prefix may be a run without any):
  1. A copy of the program goes into a fresh folder, and beside it a small DLL
     of ours under each name below. If loaded, the DLL leaves a marker file.
  2. Wine prefers its own built-in DLLs to any file, so each name is set to
     "native, then built-in" (WINEDLLOVERRIDES): Wine then looks for a file
     of that name along the search path, the program's folder included unless
     the program has locked the search, as Windows does.
  3. Control: plant_probe, with nothing locked, loads one of the names and
     gets the planted file (the set-up can detect a planting); locked the
     program's way, it gets the system's. Without this step a test that finds
     nothing would prove nothing.
  4. The program itself starts, shows its dialog (which makes the system
     load some of these DLLs on demand, uxtheme.dll among them) and is closed
     with Esc. Wine's load trace must show no DLL taken from the folder, must
     show at least one planted name loaded from the system instead (so the
     lock was what kept the planted file out), and no marker may exist.

What it cannot prove: DLLs the loader maps before the program's first
instruction, as dependencies of its imports, are not covered by the lock on
any system; the exe check (check_pe.py) keeps the imports to system DLLs for
that reason. And Wine's built-in DLLs load other DLLs than Windows' do, so
this shows the lock works, not which DLLs Windows would ask for.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = ["bash", os.path.join(ROOT, "scripts", "wine-run.sh")]

# Loaded on demand, after the program has started, when a dialog with
# themed controls is shown, under Wine or Windows; none of them is among the
# DLLs Windows always takes from the system folder.
# Not planted: msimg32.dll. Wine 8 resolves the delay loads of its own DLLs
# (uxtheme.dll delay-loads msimg32.dll) with a search that ignores
# SetDefaultDllDirectories, so under Wine a planted msimg32.dll is loaded
# however the program locks the search; the trace shows it searched "in
# (null)" from LdrResolveDelayLoadedAPI while the program's own loads are
# searched in the system folder only. That is Wine's loader, not the program.
PLANTED = ["uxtheme.dll", "dwmapi.dll", "cryptbase.dll", "textshaping.dll", "propsys.dll"]
CAPTION = "Vorbel Registry Fix"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def start_x_server():
    """A private Xvfb on a display number it picks itself."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + display


def environment(display, prefix, names):
    env = dict(os.environ)
    env["DISPLAY"] = display
    env["KLARIX_WINEPREFIX"] = prefix  # read by scripts/wine-env.sh
    env["WINEPREFIX"] = prefix
    overrides = ";".join(os.path.splitext(n)[0] + "=n,b" for n in names)
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;" + overrides
    env["WINEDEBUG"] = "+loaddll"
    return env


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def loaded_from(trace, folder):
    """The DLLs the load trace shows taken from `folder` (a Windows path)."""
    needle = folder.replace("\\", "\\\\").lower()
    found = []
    for line in trace.splitlines():
        if "Loaded L\"" in line and needle in line.lower() and not line.lower().count(".exe\""):
            found.append(line.strip())
    return found


def program_thread(trace, exe):
    """The id of the thread that loaded the program: its main thread."""
    wanted = (os.path.basename(exe) + "\"").lower()
    for line in trace.splitlines():
        if "Loaded L\"" in line and wanted in line.lower():
            return line.split(":", 1)[0]
    return None


def loaded_from_system(trace, thread, name):
    wanted = ("system32\\\\" + name + "\"").lower()
    return any(line.startswith(thread + ":") and "Loaded L\"" in line and wanted in line.lower()
               for line in trace.splitlines())


def find_window(env, deadline):
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", CAPTION],
                               env=env, capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.split():
            return found.stdout.split()[0]
        time.sleep(0.3)
    return None


def plant(folder, dll):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for name in PLANTED:
        shutil.copy(dll, os.path.join(folder, name))


def markers(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".loaded"))


def control(args, env):
    folder = os.path.join(args.work, "control")
    plant(folder, args.dll)
    probe = os.path.join(folder, "plant_probe.exe")
    shutil.copy(args.probe, probe)
    name = PLANTED[0]
    for mode, planted_expected in (("open", True), ("locked", False)):
        # Output through a file: a pipe could be held open by Wine's services.
        output_path = os.path.join(args.work, "control-%s.txt" % mode)
        with open(output_path, "w") as output:
            subprocess.run(WINE + [probe, mode, name], env=env, stdout=output,
                           stderr=subprocess.DEVNULL, timeout=60)
        with open(output_path) as output:
            lines = output.read().strip().splitlines()
        got = lines[-1] if lines else "(nothing)"
        from_folder = got.lower().startswith(windows_path(folder).lower())
        check(from_folder == planted_expected,
              "control, search %s: %s came from %s" % (mode, name, got))
    check(markers(folder) == [name + ".loaded"],
          "control: markers %s, expected only the open load's" % markers(folder))


def run_program(exe, env, trace_path):
    """Starts the program, closes its dialog with Esc; False if no dialog came."""
    with open(trace_path, "w") as trace_file:
        process = subprocess.Popen(WINE + [exe], env=env, stdout=trace_file,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            window = find_window(env, time.time() + 30)
            if window:
                time.sleep(1)  # let the dialog finish painting its controls
                subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env)
                process.wait(timeout=30)
            return window is not None
        except subprocess.TimeoutExpired:
            check(False, "the program did not end after Esc")
            return True
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def program(args, env):
    folder = os.path.join(args.work, "program")
    plant(folder, args.dll)
    exe = os.path.join(folder, os.path.basename(args.exe))
    shutil.copy(args.exe, exe)
    trace_path = os.path.join(args.work, "program-trace.log")
    # A first start in a new prefix can come up without a window while Wine
    # sets up its desktop; that start is tried once more.
    shown = run_program(exe, env, trace_path) or run_program(exe, env, trace_path)
    check(shown, "the program's dialog did not appear")
    with open(trace_path, errors="replace") as f:
        trace = f.read()
    planted_loads = loaded_from(trace, windows_path(folder))
    check(not planted_loads, "DLLs loaded from the program's folder:\n  " +
          "\n  ".join(planted_loads))
    thread = program_thread(trace, exe)
    check(thread is not None, "the trace does not show the program starting")
    asked = [n for n in PLANTED if thread and loaded_from_system(trace, thread, n)]
    check(bool(asked) or bool(planted_loads), "none of %s was loaded at all, so the run shows nothing; trace in %s"
          % (", ".join(PLANTED), trace_path))
    print("program: loaded from the system instead of the planted copies: " +
          (", ".join(asked) or "none"))
    check(not markers(folder), "markers left by planted DLLs: %s" % markers(folder))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    server, display = start_x_server()
    env = environment(display, os.path.join(args.work, "prefix"), PLANTED)
    try:
        # The prefix is made once and kept; its server lives for this run only.
        wine_env = 'source "$0/scripts/wine-env.sh" && '
        subprocess.run(["bash", "-c", wine_env + "klarix_wine_prefix", ROOT], env=env, check=True)
        subprocess.run(["wineserver", "-p"], env=env, check=True)
        # Wine's services start with their output away from any pipe of ours.
        subprocess.run(["bash", "-c", wine_env + "klarix_wine_warm_up", ROOT], env=env,
                       check=True)
        control(args, env)
        program(args, env)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
        server.terminate()
        server.wait()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("planting: no planted DLL was loaded")
    return 0


if __name__ == "__main__":
    sys.exit(main())
