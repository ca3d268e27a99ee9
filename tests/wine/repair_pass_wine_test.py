#!/usr/bin/env python3
"""Plants the worm's damage in the true keys of the project's Wine prefix,
runs the repair pass on the real registry, and checks the result with Wine's
own `reg query`. In the 64-bit prefix (KLARIX_WINE64=1) the damage goes into
the 32-bit program's own view, and the Run key's 64-bit view gets marked and
honest values of its own. Usage: repair_pass_wine_test.py RUNNER.exe"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = ["bash", os.path.join(ROOT, "scripts", "wine-run.sh")]

GENERIC = '"%1" %*'
REGFILE = 'regedit.exe "%1"'
WORM = 'C:\\WINDOWS\\system32\\vorbel.exe "%1" %*'
LONG_WORM = "C:\\WINDOWS\\system32\\" + "v" * 90 + '.exe "%1" %*'

CLASSES = [  # (class key, verb, expected, planted type, planted data)
    ("exefile", "open", GENERIC, "REG_SZ", WORM),
    ("comfile", "open", GENERIC, "REG_EXPAND_SZ", WORM),
    ("batfile", "open", GENERIC, "REG_SZ", WORM),
    ("piffile", "open", GENERIC, "REG_SZ", WORM),
    ("regfile", "open", REGFILE, "REG_SZ", WORM),
    ("scrfile", "open", GENERIC, "REG_SZ", '"%1" %* '),
    ("scrfile", "config", GENERIC, "REG_SZ", LONG_WORM),
]
RUN = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
USER_RUN = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
POLICY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"
MACHINE_POLICY = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"
# Wine lists values by name: the over-long one comes before the marked ones.
RUN_VALUES = [  # (name, data, deleted)
    ("klarix_a_long", "C:\\" + "p" * 300 + "\\tool.exe", False),
    ("klarix_b_worm", "C:\\WINDOWS\\system32\\vorbel.exe autorun", True),
    ("klarix_c_worm", "x.exe autorun", True),
    ("klarix_d_tray", "C:\\Program Files\\Tool\\tray.exe", False),
    ("klarix_e_case", "C:\\vorbel.EXE autorun", False),
    ("klarix_f_space", "C:\\vorbel.exe  autorun", False),
    (".exe autorun", "C:\\named-like-the-marker.exe", False),
]

# The 64-bit prefix: the runner is a 32-bit program under WOW64.
WOW64 = os.environ.get("KLARIX_WINE64") == "1"
# The program's own view, for planting and reading back (Wine, unlike
# Windows 7 and later, keeps even the classes' command keys apart per view).
VIEW = ["/reg:32"] if WOW64 else []
REGEDIT = "C:\\windows\\syswow64\\regedit.exe" if WOW64 else "regedit"
RUN64_VALUES = [  # (name, data, deleted), in the 64-bit view only
    ("klarix_g_worm64", "C:\\Program Files\\vorbel64.exe autorun", True),
    ("klarix_h_tray64", "C:\\Program Files\\Tool\\tray64.exe", False),
]

failures = []


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def hex_expand(text):
    data = (text + "\0").encode("latin-1")  # REGEDIT4 files hold 8-bit text
    return "hex(2):" + ",".join("%02x" % b for b in data)


def import_reg(lines):
    with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False, encoding="ascii") as f:
        f.write("REGEDIT4\r\n\r\n" + "\r\n".join(lines) + "\r\n")
        path = f.name
    try:
        subprocess.run(WINE + [REGEDIT, "/s", path], check=True)
    finally:
        os.unlink(path)


def query(key, value=None, view=None):
    """The (type, data) that `reg query` shows, or None."""
    args = WINE + ["reg", "query", key] + (["/ve"] if value == "" else ["/v", value])
    args += VIEW if view is None else view
    out = subprocess.run(args, capture_output=True, text=True, errors="replace")
    if out.returncode != 0:
        return None
    for line in out.stdout.splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            return parts[1], (parts[2] if len(parts) > 2 else "")
    return None


def expect(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


def plant():
    lines = []
    for cls, verb, _, kind, data in CLASSES:
        lines.append("[HKEY_CLASSES_ROOT\\%s\\shell\\%s\\command]" % (cls, verb))
        lines.append("@=" + (hex_expand(data) if kind == "REG_EXPAND_SZ" else reg_string(data)))
    lines += ["[%s]" % POLICY, '"DisableRegistryTools"=dword:00000001']
    lines += ["[%s]" % MACHINE_POLICY, '"DisableRegistryTools"=dword:00000001']
    lines += ["[%s]" % RUN] + ['%s=%s' % (reg_string(n), reg_string(d)) for n, d, _ in RUN_VALUES]
    lines += ["[%s]" % USER_RUN, '"klarix_user_worm"="x.exe autorun"']
    import_reg(lines)
    for name, data, _ in RUN64_VALUES if WOW64 else []:
        subprocess.run(WINE + ["reg", "add", RUN, "/v", name, "/d", data, "/f", "/reg:64"],
                       check=True, capture_output=True)


def clean_up():
    for name, _, _ in RUN64_VALUES if WOW64 else []:
        subprocess.run(WINE + ["reg", "delete", RUN, "/v", name, "/f", "/reg:64"],
                       capture_output=True)
    lines = ["[%s]" % RUN] + ['%s=-' % reg_string(n) for n, _, _ in RUN_VALUES]
    lines += ["[%s]" % USER_RUN, '"klarix_user_worm"=-']
    lines += ["[%s]" % MACHINE_POLICY, '"DisableRegistryTools"=-']
    lines += ["[%s]" % POLICY, '"DisableRegistryTools"=-']
    for cls, verb, expected, _, _ in CLASSES:
        lines += ["[HKEY_CLASSES_ROOT\\%s\\shell\\%s\\command]" % (cls, verb),
                  "@=" + reg_string(expected)]
    import_reg(lines)


def main():
    runner = sys.argv[1]
    plant()
    expect("planted damage", query("HKEY_CLASSES_ROOT\\exefile\\shell\\open\\command", ""),
           ("REG_SZ", WORM))
    if WOW64:
        expect("planted in the 64-bit view", query(RUN, "klarix_g_worm64", ["/reg:64"]),
               ("REG_SZ", RUN64_VALUES[0][1]))
    subprocess.run(WINE + [runner], check=True)

    for cls, verb, expected, _, _ in CLASSES:
        for root in ("HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE\\Software\\CLASSES"):
            key = "%s\\%s\\shell\\%s\\command" % (root, cls, verb)
            expect(key, query(key, ""), ("REG_SZ", expected))
    expect("policy", query(POLICY, "DisableRegistryTools"), ("REG_DWORD", "0x0"))
    expect("machine policy untouched", query(MACHINE_POLICY, "DisableRegistryTools"),
           ("REG_DWORD", "0x1"))
    for name, data, deleted in RUN_VALUES:
        expect("Run value " + name, query(RUN, name), None if deleted else ("REG_SZ", data))
    expect("user's Run key untouched", query(USER_RUN, "klarix_user_worm"),
           ("REG_SZ", "x.exe autorun"))
    if WOW64:
        for name, data, deleted in RUN64_VALUES:
            expect("64-bit view's Run value " + name, query(RUN, name, ["/reg:64"]),
                   None if deleted else ("REG_SZ", data))
            # The views are apart: what is in one is not in the other.
            expect("32-bit view has no " + name, query(RUN, name, ["/reg:32"]), None)
        expect("64-bit view has none of the 32-bit view's values",
               query(RUN, "klarix_d_tray", ["/reg:64"]), None)

    clean_up()
    for failure in failures:
        print("FAIL " + failure)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
