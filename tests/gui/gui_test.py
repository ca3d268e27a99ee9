#!/usr/bin/env python3
"""Drives the real VorbelKlarix.exe under Wine on an X server with real keys
and clicks (xdotool), reads its windows back with winprobe.exe, and checks the
registry with Wine's own reg.exe.

Usage: gui_test.py --exe VorbelKlarix.exe --probe winprobe.exe --out DIR
                   [--limited VorbelKlarix_limited.exe --declined VorbelKlarix_declined.exe]

The last two are test builds whose token check says "not elevated" (Wine
runs every process elevated): the first starts itself again for real through
the "runas" verb, the second stands in for a user who declines the prompt.
In the 64-bit prefix (KLARIX_WINE64=1) the damage is planted in the 32-bit
program's own view, and the Run key's 64-bit view gets a marked value too.

The X server is $KLARIX_GUI_DISPLAY when set, else a private Xvfb started and
stopped here. Screenshots of the main dialog, the About box and the two Fix
messages are saved into DIR/screenshots."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

MAIN_CAPTION = re.compile(r"^Vorbel Registry Fix - (\S+) - Arvane Antivirus$")
PARAGRAPH_1 = (
    "This tool will fix the registry entries modified by the Vorbel worm. If you have deleted "
    "the worm files before fixing the registry entries, your applications will not work "
    "properly. In "
)
PARAGRAPH_2 = (
    "that case you can apply this tool to restore the registry entries. Then scan your system "
    "Arvane Antivirus trial version to remove the worm components."
)
MAIN_CONTROLS = [  # (id, class, text, style), in tab order
    (1, "Button", "&Fix Registry", 0x50010001),
    (2, "Button", "&Exit", 0x50010000),
    (-1, "Static", PARAGRAPH_1, 0x50020000),
    (-1, "Button", "Usage", 0x50000007),
    (-1, "Static", PARAGRAPH_2, 0x50020000),
]
RESTORED = (
    "Registry entries fixed successfully. Install Arvane Antivirus trial version and scan "
    "your system for worm components."
)
ALREADY_CORRECT = (
    "Registry modification is not required! Install Arvane Antivirus trial version and scan "
    "your system for worm components."
)

WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_DISABLED = 0x00020000, 0x00010000, 0x08000000
WS_EX_APPWINDOW = 0x00040000
MAIN_STYLE = 0x90C800C0  # popup, visible, caption, system menu, modal frame, font

GENERIC = '"%1" %*'
REGFILE = 'regedit.exe "%1"'
WORM = 'C:\\WINDOWS\\system32\\vorbel.exe "%1" %*'
COMMAND_KEYS = [  # (key, expected)
    ("HKCR\\exefile\\shell\\open\\command", GENERIC),
    ("HKCR\\comfile\\shell\\open\\command", GENERIC),
    ("HKCR\\batfile\\shell\\open\\command", GENERIC),
    ("HKCR\\piffile\\shell\\open\\command", GENERIC),
    ("HKCR\\regfile\\shell\\open\\command", REGFILE),
    ("HKCR\\scrfile\\shell\\open\\command", GENERIC),
    ("HKCR\\scrfile\\shell\\config\\command", GENERIC),
    ("HKLM\\Software\\CLASSES\\batfile\\shell\\open\\command", GENERIC),
    ("HKLM\\Software\\CLASSES\\exefile\\shell\\open\\command", GENERIC),
    ("HKLM\\Software\\CLASSES\\comfile\\shell\\open\\command", GENERIC),
    ("HKLM\\Software\\CLASSES\\piffile\\shell\\open\\command", GENERIC),
    ("HKLM\\Software\\CLASSES\\regfile\\shell\\open\\command", REGFILE),
    ("HKLM\\Software\\CLASSES\\scrfile\\shell\\open\\command", GENERIC),
    ("HKLM\\Software\\CLASSES\\scrfile\\shell\\config\\command", GENERIC),
]
POLICY_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"
RUN_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
WORM_RUN = ("klarix_gui_worm", "C:\\WINDOWS\\system32\\vorbel.exe autorun")
HONEST_RUN = ("klarix_gui_tray", "C:\\Program Files\\Tool\\tray.exe /background")

INCOMPLETE = (
    "Some registry entries could not be repaired. Start this program again with administrator "
    "rights. To see which entries are left, run \"klarix check\" in a command prompt."
)
RELAUNCH = "--relaunched"
# A worm entry whose name the 8-bit functions cannot spell: the pass cannot
# address it, and leaves it.
UNADDRESSABLE_RUN = ("klarix_gui_worm_\u0416", "C:\\WINDOWS\\system32\\vorbel.exe autorun")

ADMIN_RIGHTS_NEEDED = (
    "Administrator rights are needed to repair the registry. Nothing has been changed."
)
WOW64 = os.environ.get("KLARIX_WINE64") == "1"
# The program's own view (Wine keeps even the classes apart per view).
VIEW = ["/reg:32"] if WOW64 else []
WORM_RUN64 = ("klarix_gui_worm64", "C:\\Program Files\\vorbel64.exe autorun")

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


class Wine:
    """A Wine prefix of the GUI tests' own, with its own server.

    Wine binds a prefix's desktop to the X display of the first program that
    needs one; in the shared prefix that may be a run without any display,
    and then no window of a later program reaches an X server. This prefix
    is only ever used on the tests' display, and the worm's damage planted
    here touches no other test."""

    def __init__(self, display, prefix):
        if WOW64:
            prefix += "64"  # beside the 32-bit lane's prefix, never over it
        env = dict(os.environ, DISPLAY=display, KLARIX_WINEPREFIX=prefix,
                   KLARIX_WINEPREFIX64=prefix)
        env_dump = subprocess.run(
            ["bash", "-c", 'source "$0/scripts/wine-env.sh" && klarix_wine_prefix && env -0', ROOT],
            check=True, capture_output=True, env=env, stdin=subprocess.DEVNULL).stdout
        self.env = dict(item.split("=", 1) for item in env_dump.decode().split("\0") if "=" in item)
        # One server for the whole run, its services started with their output
        # on /dev/null (inheriting a pipe, they would hold it open).
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env)

    def run(self, *args, check=True):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True,
                              check=check, stdin=subprocess.DEVNULL)

    def start(self, *args):
        return subprocess.Popen(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def reg_all(self, commands):
        """Runs several reg.exe commands at once; each one's output, in order."""
        procs = [subprocess.Popen(["wine", "reg", *c] + (VIEW if "/reg:64" not in c else []),
                                  env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                 for c in commands]
        return [p.communicate()[0] for p in procs]


class Screen:
    def __init__(self, out):
        self.xvfb = None
        display = os.environ.get("KLARIX_GUI_DISPLAY")
        if not display:
            read_end, write_end = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as f:
                display = ":" + f.readline().strip()
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        self.shots = os.path.join(out, "screenshots")
        os.makedirs(self.shots, exist_ok=True)

    def close(self):
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()

    def xdotool(self, *args):
        # No pause after it: every step that follows waits for what the
        # input must have done (a focus, a window, a registry value).
        subprocess.run(["xdotool", *args], env=self.env, check=True)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def click(self, window):
        x, y, w, h = window["rect"]
        self.xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")

    def shot(self, name, window):
        x, y, w, h = window["rect"]
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root",
                        "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True)
        print("     screenshot " + path)


LINE = re.compile(r'^(window|child) (.*?) text="((?:[^"\\]|\\.)*)"(?: icon=(\w+))?$')


def parse_windows(text):
    """winprobe's lines as a list of top-level windows, each with its children."""
    windows = []
    for line in text.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        fields = dict(f.split("=", 1) for f in m.group(2).split())
        item = {
            "hwnd": fields["hwnd"],
            "id": int(fields["id"]),
            "class": fields["class"],
            "style": int(fields["style"], 16),
            "exstyle": int(fields["exstyle"], 16),
            "rect": [int(v) for v in fields["rect"].split(",")],
            "owner": fields["owner"],
            "text": re.sub(r"\\(.)", r"\1", m.group(3)),
            "icon": m.group(4),
            "children": [],
        }
        if m.group(1) == "window":
            windows.append(item)
        else:
            windows[-1]["children"].append(item)
    return windows


class Program:
    """One run of the exe, seen through winprobe."""

    def __init__(self, wine, screen, probe, exe, *args):
        self.wine, self.screen, self.probe = wine, screen, probe
        self.name = os.path.basename(exe)
        self.title = os.path.splitext(self.name)[0]
        self.process = wine.start(exe, *args)
        result = self.probe_run("wait", self.name, "Vorbel Registry Fix - *", "15000",
                                check=False)
        if result.returncode != 0:
            self.kill()
            raise RuntimeError("%s showed no main dialog (exit code %r): %s" % (
                self.name, self.process.returncode, result.stderr))
        self.main = parse_windows(result.stdout)[0]

    def probe_run(self, *args, check=True):
        result = self.wine.run(self.probe, *args, check=False)
        if check and result.returncode != 0:
            raise RuntimeError("winprobe %s: %s%s" % (" ".join(args), result.stdout, result.stderr))
        return result

    def wait(self, caption, timeout_ms=15000):
        windows = parse_windows(self.probe_run("wait", self.name, caption, str(timeout_ms)).stdout)
        return windows[0]

    def absent(self, caption):
        return self.probe_run("absent", self.name, caption, "5000", check=False).returncode == 0

    def windows(self):
        return parse_windows(self.probe_run("list", self.name).stdout)

    def wait_for_menu(self):
        """Waits until a menu of the program is open (Wine's menus are
        top-level windows of their own class)."""
        return wait_until(lambda: any(w["class"] == "#32768" for w in self.windows()))

    def current_main(self):
        return next((w for w in self.windows() if w["hwnd"] == self.main["hwnd"]), None)

    def focus(self, expected=None):
        """The control id that has the keyboard focus; given the id expected,
        waits a few seconds for the focus to get there."""
        deadline = time.time() + 5
        while True:
            out = self.probe_run("focus", self.main["hwnd"], check=False).stdout
            m = re.search(r"focus id=(-?\d+)", out)
            found = int(m.group(1)) if m else None
            if expected is None or found == expected or time.time() > deadline:
                return found
            time.sleep(0.1)

    def system_menu(self):
        return self.probe_run("sysmenu", self.main["hwnd"]).stdout.splitlines()

    def ended(self):
        """True once the process has ended; it is killed if it does not."""
        gone = self.probe_run("gone", self.name, "10000", check=False).returncode == 0
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return False
        return gone

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def check_fix_message(program, text, label, screenshot=None, more=False):
    """Waits for the Fix message, checks it, and dismisses it with Enter;
    with `more`, another message follows it."""
    box = program.wait(program.title)
    check(box["class"] == "#32770", label + ": a message box")
    check(box["owner"] == program.main["hwnd"], label + ": owned by the main dialog")
    statics = [c["text"] for c in box["children"] if c["class"] == "Static" and c["text"]]
    check(statics == [text], label + ": text %r" % statics)
    icons = [c["icon"] for c in box["children"] if c["icon"]]
    check(icons == ["exclamation"], label + ": the exclamation icon %r" % icons)
    buttons = [c["text"] for c in box["children"] if c["class"] == "Button"]
    check(buttons == ["OK"], label + ": a single OK button %r" % buttons)
    main = program.current_main()
    check(main is not None and main["style"] & WS_DISABLED, label + ": main dialog disabled")
    if screenshot:
        program.screen.shot(screenshot, box)
    program.screen.key("Return")
    if more:
        check(wait_until(lambda: all(w["hwnd"] != box["hwnd"] for w in program.windows())),
              label + ": OK closes the box")
        return
    check(program.absent(program.title), label + ": OK closes the box")
    still = program.current_main()
    check(still is not None and not still["style"] & WS_DISABLED,
          label + ": the main dialog stays open")


def check_nothing_more(program, label):
    """Once the pass is over, no further message: it left nothing."""
    time.sleep(1)
    shown = [w["text"] for w in program.windows() if w["hwnd"] != program.main["hwnd"]]
    check(shown == [], label + ": nothing more shown after the pass %r" % shown)


def plant_damage(wine):
    commands = [["add", key, "/ve", "/d", WORM, "/f"] for key, _ in COMMAND_KEYS]
    commands.append(["add", POLICY_KEY, "/v", "DisableRegistryTools", "/t", "REG_DWORD",
                     "/d", "1", "/f"])
    for name, data in (WORM_RUN, HONEST_RUN):
        commands.append(["add", RUN_KEY, "/v", name, "/d", data, "/f"])
    # HKCR and HKLM\Software\Classes are one key in Wine: planted one after
    # the other, not at once, so that both writes certainly land.
    if WOW64:
        commands.append(["add", RUN_KEY, "/v", WORM_RUN64[0], "/d", WORM_RUN64[1], "/f", "/reg:64"])
    for output in wine.reg_all(commands[:7]) + wine.reg_all(commands[7:]):
        if "successfully" not in output:
            raise RuntimeError("planting failed: " + output)


def registry_value(output, name):
    """The data of value `name` in reg query output, or None."""
    for line in output.splitlines():
        parts = re.split(r" {4}", line.strip(), maxsplit=2)
        if len(parts) >= 2 and parts[0] == name:
            return parts[2] if len(parts) == 3 else ""
    return None


def wait_until(condition, seconds=10):
    """True as soon as `condition()` is, False if it is not by the deadline."""
    deadline = time.time() + seconds
    while True:
        if condition():
            return True
        if time.time() > deadline:
            return False
        time.sleep(0.1)


def repaired_outputs(wine):
    queries = [["query", key, "/ve"] for key, _ in COMMAND_KEYS]
    queries.append(["query", POLICY_KEY, "/v", "DisableRegistryTools"])
    queries.append(["query", RUN_KEY])
    return wine.reg_all(queries)


def looks_repaired(outputs):
    return (all(registry_value(output, "(Default)") == expected
                for (_, expected), output in zip(COMMAND_KEYS, outputs))
            and registry_value(outputs[-2], "DisableRegistryTools") == "0x0"
            and registry_value(outputs[-1], WORM_RUN[0]) is None)


def check_repaired(wine):
    # The pass runs once the box is gone: read the registry until it shows
    # the repair or the deadline passes, then check what it shows.
    outputs = []

    def read():
        outputs[:] = repaired_outputs(wine)
        return looks_repaired(outputs)

    wait_until(read)
    for (key, expected), output in zip(COMMAND_KEYS, outputs):
        value = registry_value(output, "(Default)")
        check(value == expected, "repaired %s = %r" % (key, value))
    check(registry_value(outputs[-2], "DisableRegistryTools") == "0x0",
          "DisableRegistryTools cleared to 0")
    check(registry_value(outputs[-1], WORM_RUN[0]) is None, "marked Run value deleted")
    check(registry_value(outputs[-1], HONEST_RUN[0]) == HONEST_RUN[1],
          "unmarked Run value kept")
    if WOW64:
        run64 = wine.reg_all([["query", RUN_KEY, "/reg:64"]])[0]
        check(registry_value(run64, WORM_RUN64[0]) is None,
              "marked Run value of the 64-bit view deleted")


def check_unchanged(wine, label):
    """The damage plant_damage made is all still there."""
    outputs = wine.reg_all([["query", COMMAND_KEYS[0][0], "/ve"],
                            ["query", POLICY_KEY, "/v", "DisableRegistryTools"],
                            ["query", RUN_KEY]])
    check(registry_value(outputs[0], "(Default)") == WORM, label + ": command key unchanged")
    check(registry_value(outputs[1], "DisableRegistryTools") == "0x1",
          label + ": policy value unchanged")
    check(registry_value(outputs[2], WORM_RUN[0]) == WORM_RUN[1], label + ": Run value kept")


def clean_up(wine):
    wine.reg_all([["delete", RUN_KEY, "/v", name, "/f"] for name in (WORM_RUN[0], HONEST_RUN[0])]
                 + [["delete", POLICY_KEY, "/v", "DisableRegistryTools", "/f"]]
                 + ([["delete", RUN_KEY, "/v", WORM_RUN64[0], "/f", "/reg:64"]] if WOW64 else []))
    # The command keys back as they should be, for the sessions after.
    commands = [["add", key, "/ve", "/d", expected, "/f"] for key, expected in COMMAND_KEYS]
    wine.reg_all(commands[:7])
    wine.reg_all(commands[7:])


def check_start_up(program):
    main = program.main
    m = MAIN_CAPTION.match(main["text"])
    check(m is not None, "main caption %r" % main["text"])
    check(main["style"] & MAIN_STYLE == MAIN_STYLE, "main style %#x" % main["style"])
    check(not main["style"] & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), "no minimise or maximise box")
    check(main["exstyle"] & WS_EX_APPWINDOW, "WS_EX_APPWINDOW: its own taskbar button")
    seen = [(c["id"], c["class"], c["text"], c["style"]) for c in main["children"]]
    for i, expected in enumerate(MAIN_CONTROLS):
        got = seen[i] if i < len(seen) else None
        check(got == expected, "control %d in tab order: %r" % (i + 1, got))
    check(len(seen) == len(MAIN_CONTROLS), "five controls, no more")
    check(PARAGRAPH_1.endswith(" In ") and (PARAGRAPH_1 + PARAGRAPH_2).count("In that case") == 1,
          "the two paragraphs read as one text")
    return m.group(1) if m else None


def session_damaged(wine, screen, probe, exe):
    """Fix on a damaged registry, Enter, Alt+F, the system menu, the About
    box, and Alt+E to leave."""
    plant_damage(wine)
    program = Program(wine, screen, probe, exe)
    try:
        web_address = check_start_up(program)
        screen.shot("main-dialog", program.main)
        before = program.current_main()

        # The focus starts on the first control; Tab goes round the two
        # buttons in template order, the statics and the group box being no
        # tab stops.
        focus = [program.focus(1)]
        for expected in (2, 1):
            screen.key("Tab")
            focus.append(program.focus(expected))
        check(focus == [1, 2, 1], "focus on Fix Registry, then Tab order Exit, Fix: %r" % focus)

        fix_button = program.main["children"][0]
        screen.click(fix_button)
        check_fix_message(program, RESTORED, "Fix (click) on damage", "fix-restored")
        check_repaired(wine)
        check_nothing_more(program, "Fix on damage")

        screen.key("Return")
        check_fix_message(program, ALREADY_CORRECT, "Enter runs Fix again", "fix-already-correct")
        screen.key("alt+f")
        check_fix_message(program, ALREADY_CORRECT, "Alt+F runs Fix")

        menu = program.system_menu()
        menu = [line.strip() for line in menu]
        check(len(menu) >= 3 and menu[-2].endswith("id=0 separator"),
              "system menu's last but one item is a separator: %r" % menu[-2:])
        check(menu[-1] == "item %d id=0x10 string &About VorbelKlarix..." % (len(menu) - 2),
              "system menu's last item: %r" % menu[-1])

        # The system menu by keyboard: Up from the top wraps to the last item.
        screen.key("alt+space")
        check(program.wait_for_menu(), "Alt+Space opens the system menu")
        screen.key("Up")
        screen.key("Return")
        about = program.wait("About VorbelKlarix")
        texts = [c["text"] for c in about["children"]
                 if c["class"] == "Static" and c["text"] and not c["icon"]]
        check(len(texts) == 3 and texts[0] == "Vorbel Klarix Version 1.0",
              "About box names the product and version: %r" % texts)
        check(web_address in texts, "About box shows the web address of the caption")
        check(any(t.startswith("Copyright") for t in texts), "About box shows the copyright")
        icons = [c for c in about["children"] if c["icon"]]
        check(len(icons) == 1 and icons[0]["icon"] == "other",
              "About box shows the program's own icon: %r" % [i["icon"] for i in icons])
        check(about["owner"] == program.main["hwnd"], "About box owned by the main dialog")
        screen.shot("about-box", about)
        screen.key("Return")
        check(program.absent("About VorbelKlarix"), "OK closes the About box")
        after = program.current_main()
        check(after is not None and after["text"] == before["text"]
              and after["style"] == before["style"] and after["rect"] == before["rect"]
              and [(c["id"], c["text"], c["style"]) for c in after["children"]]
              == [(c["id"], c["text"], c["style"]) for c in before["children"]],
              "main dialog unchanged after the About box")

        # The Help command goes to the application object, which has no help
        # file to open: nothing happens, and the dialog stays.
        # Sent, not posted: winprobe returns once the dialog has handled it.
        program.probe_run("send", program.main["hwnd"], "0x111", "0xE146", "0")
        shown = program.windows()
        check([w["hwnd"] for w in shown] == [program.main["hwnd"]],
              "the Help command (ID_HELP) opens nothing and leaves the dialog open")

        screen.key("alt+e")
        check(program.ended(), "Alt+E ends the program")
    finally:
        program.kill()
        clean_up(wine)


def session_escape(wine, screen, probe, exe):
    program = Program(wine, screen, probe, exe)
    try:
        screen.key("Escape")
        check(program.ended(), "Esc ends the program")
    finally:
        program.kill()


def session_close(wine, screen, probe, exe):
    program = Program(wine, screen, probe, exe)
    try:
        screen.key("alt+space")
        check(program.wait_for_menu(), "Alt+Space opens the system menu")
        screen.key("c")  # "&Close"
        check(program.ended(), "Close on the system menu ends the program")
        check(program.windows() == [], "no window remains")
    finally:
        program.kill()


def session_renamed(wine, screen, probe, exe, out):
    renamed = os.path.join(out, "Klarix Renamed Copy.exe")
    shutil.copyfile(exe, renamed)
    program = Program(wine, screen, probe, renamed)
    try:
        screen.key("Return")
        check_fix_message(program, ALREADY_CORRECT, "renamed copy: box titled %r" % program.title)
        screen.key("Escape")
        check(program.ended(), "renamed copy ends with Esc")
    finally:
        program.kill()


def session_starting_user(wine, screen, probe, exe):
    """The instance started again elevated is given the starting user's SID:
    that user's policy value is cleared too, and the command keys of that
    user's own classes restored; anything else given is ignored."""
    users = ["S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1002"]
    policy = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"
    keys = ["HKU\\%s\\%s" % (user, policy) for user in users]
    wine.reg_all([["add", key, "/v", "DisableRegistryTools", "/t", "REG_DWORD", "/d", "1", "/f"]
                  for key in keys])
    commands = ["HKU\\%s_Classes\\exefile\\shell\\open\\command" % user for user in users]
    worm = "C:\\WINDOWS\\system32\\vorbel.exe \"%1\" %*"
    wine.reg_all([["add", key, "/ve", "/d", worm, "/f"] for key in commands])
    try:
        # The first user's value, once cleared, stays cleared; the second's
        # must stay set whatever follows.
        for args, cleared, label in (
                ([RELAUNCH, users[0]], [True, False], "the relaunch with the starting user's SID"),
                ([RELAUNCH, users[1], "x"], [True, False], "the relaunch's arguments and more"),
                ([users[1]], [True, False], "a SID without the relaunch switch"),
                ([RELAUNCH, "S-1-5-21-1-2-3-1003"], [True, False], "a SID not loaded")):
            program = Program(wine, screen, probe, exe, *args)
            try:
                screen.key("Return")
                check_fix_message(program, ALREADY_CORRECT, label + ": Fix")
                time.sleep(0.5)
                outputs = wine.reg_all([["query", key, "/v", "DisableRegistryTools"]
                                        for key in keys])
                got = [registry_value(o, "DisableRegistryTools") == "0x0" for o in outputs]
                check(got == cleared, label + ": cleared %r, expected %r" % (got, cleared))
                outputs = wine.reg_all([["query", key, "/ve"] for key in commands])
                got = [registry_value(o, "(Default)") == '"%1" %*' for o in outputs]
                check(got == cleared, label + ": own classes restored %r, expected %r" % (got, cleared))
                screen.key("Escape")
                check(program.ended(), label + ": ends with Esc")
            finally:
                program.kill()
    finally:
        wine.reg_all([["delete", "HKU\\" + user, "/f"] for user in users] +
                     [["delete", "HKU\\%s_Classes" % user, "/f"] for user in users])


def check_relaunched(program, label):
    """The first instance started a second one and ended; the dialog shown
    is the second's."""
    try:
        program.process.wait(timeout=15)
        first_ended = True
    except subprocess.TimeoutExpired:
        first_ended = False
    check(first_ended and program.process.returncode == 0,
          label + ": the first instance ends once it has started the second")
    check(len([w for w in program.windows() if MAIN_CAPTION.match(w["text"])]) == 1,
          label + ": one main dialog, the second instance's")


def session_relaunch(wine, screen, probe, exe):
    """A first instance without administrator rights starts a second one
    through "runas" and ends; the second shows the dialog and repairs."""
    plant_damage(wine)
    program = Program(wine, screen, probe, exe)
    try:
        check_relaunched(program, "started without rights")
        screen.key("Return")
        check_fix_message(program, RESTORED, "the second instance's Fix")
        time.sleep(0.5)
        check_repaired(wine)
        screen.key("Escape")
        check(program.ended(), "the second instance ends with Esc")
    finally:
        program.kill()
        clean_up(wine)


def session_relaunch_arguments(wine, screen, probe, exe):
    """Anything but the program's own relaunch switch is a start without
    arguments: the first instance still starts itself again with
    administrator rights. That holds for a file dropped on the launcher."""
    dropped = "C:\\Users\\Public\\notes.txt"
    for args, label in ((["garbage"], "garbage"), (["S-1-5-18"], "a SID"),
                        ([dropped], "a dropped file"),
                        ([RELAUNCH, "S-1-5-18", "x"], "the switch and more")):
        program = Program(wine, screen, probe, exe, *args)
        try:
            check_relaunched(program, label)
            screen.key("Escape")
            check(program.ended(), label + ": the second instance ends with Esc")
        finally:
            program.kill()
    # The relaunch's own command line: no third instance.
    program = Program(wine, screen, probe, exe, RELAUNCH)
    try:
        check(program.process.poll() is None, "the switch: this instance shows the dialog itself")
        screen.key("Escape")
        check(program.ended(), "the switch: ends with Esc")
    finally:
        program.kill()
    # The launcher passes a dropped file on: still elevated, never taken for the relaunch.
    folder = os.path.join(wine.env["WINEPREFIX"], "drive_c", "Klarix Dropped")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copyfile(exe, os.path.join(folder, "VorbelKlarix.exe"))
    shutil.copyfile(os.path.join(ROOT, "app", "VorbelKlarix.cmd"),
                    os.path.join(folder, "VorbelKlarix.cmd"))
    launcher = wine.start("cmd", "/c", "C:\\Klarix Dropped\\VorbelKlarix.cmd", dropped)
    try:
        found = wait_until(lambda: any(MAIN_CAPTION.match(w["text"]) for w in parse_windows(
            wine.run(probe, "list", "VorbelKlarix.exe", check=False).stdout)), 20)
        check(found, "launcher with a dropped file: a main dialog")
        try:
            launcher.wait(timeout=15)
            launcher_ended = True
        except subprocess.TimeoutExpired:
            launcher_ended = False
        check(launcher_ended, "launcher with a dropped file: the first instance started the "
              "second and ended, with the launcher")
        screen.key("Escape")
        check(wine.run(probe, "gone", "VorbelKlarix.exe", "10000", check=False).returncode == 0,
              "launcher with a dropped file: the second instance ends with Esc")
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()


def session_incomplete(wine, screen, probe, exe):
    """A pass that had to leave something says so after the first message,
    in a second one."""
    plant_damage(wine)
    name, data = UNADDRESSABLE_RUN
    output = wine.reg_all([["add", RUN_KEY, "/v", name, "/d", data, "/f"]])[0]
    if "successfully" not in output:
        raise RuntimeError("planting failed: " + output)
    program = Program(wine, screen, probe, exe)
    try:
        screen.key("Return")
        check_fix_message(program, RESTORED, "incomplete pass: the quick check's message first",
                          more=True)
        check_fix_message(program, INCOMPLETE, "incomplete pass: then the second message",
                          "fix-incomplete")
        check_repaired(wine)
        left = wine.reg_all([["query", RUN_KEY, "/v", name]])[0]
        # reg.exe shows the name in its 8-bit form too.
        shown = name.encode("ascii", "replace").decode()
        check(registry_value(left, shown) == data, "the unaddressable Run value is left alone")
        check_nothing_more(program, "incomplete pass")
        screen.key("Escape")
        check(program.ended(), "incomplete pass: ends with Esc")
    finally:
        program.kill()
        wine.reg_all([["delete", RUN_KEY, "/v", name, "/f"]])
        clean_up(wine)


def session_declined(wine, screen, probe, exe):
    """The user declines the elevation prompt: one message, no dialog, and
    nothing changed."""
    plant_damage(wine)
    name = os.path.basename(exe)
    title = os.path.splitext(name)[0]
    process = wine.start(exe)
    try:
        result = wine.run(probe, "wait", name, title, "15000", check=False)
        boxes = parse_windows(result.stdout)
        check(result.returncode == 0 and boxes, "declined: a message box titled %r" % title)
        if boxes:
            statics = [c["text"] for c in boxes[0]["children"]
                       if c["class"] == "Static" and c["text"]]
            check(statics == [ADMIN_RIGHTS_NEEDED], "declined: the message %r" % statics)
            buttons = [c["text"] for c in boxes[0]["children"] if c["class"] == "Button"]
            check(buttons == ["OK"], "declined: a single OK button %r" % buttons)
        shown = parse_windows(wine.run(probe, "list", name, check=False).stdout)
        check(not any(MAIN_CAPTION.match(w["text"]) for w in shown),
              "declined: no main dialog")
        screen.key("Return")
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        check(process.returncode is not None, "declined: the program ends after OK")
        check_unchanged(wine, "declined")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        clean_up(wine)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--limited")
    parser.add_argument("--declined")
    args = parser.parse_args()

    screen = Screen(args.out)
    wine = None
    try:
        wine = Wine(screen.display, os.path.join(os.path.abspath(args.out), "wineprefix"))
        # Wine gives X focus to its own windows without a window manager.
        wine.run("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N",
                 "/f")
        for session in (session_damaged, session_escape, session_close):
            print("---- " + session.__name__, flush=True)
            session(wine, screen, args.probe, args.exe)
        print("---- session_renamed", flush=True)
        session_renamed(wine, screen, args.probe, args.exe, args.out)
        print("---- session_starting_user", flush=True)
        session_starting_user(wine, screen, args.probe, args.exe)
        print("---- session_incomplete", flush=True)
        session_incomplete(wine, screen, args.probe, args.exe)
        if args.limited:
            print("---- session_relaunch", flush=True)
            session_relaunch(wine, screen, args.probe, args.limited)
            print("---- session_relaunch_arguments", flush=True)
            session_relaunch_arguments(wine, screen, args.probe, args.limited)
        if args.declined:
            print("---- session_declined", flush=True)
            session_declined(wine, screen, args.probe, args.declined)
    finally:
        if wine:
            wine.close()
        screen.close()
    if failures:
        print("%d check(s) failed:" % len(failures))
        for f in failures:
            print("  " + f)
        return 1
    print("all GUI checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
