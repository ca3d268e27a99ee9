#!/usr/bin/env bash
# klarix.exe on a damaged Wine prefix, for real: check reports and changes
# nothing, fix --backup repairs exactly what check reported, importing the
# backup with regedit /s brings back every replaced and deleted value byte
# for byte; usage errors; the command lines of docs/fleet.md; the launcher.
#
# Usage: klarix_under_wine.sh KLARIX.EXE REGTOOL.EXE STAND_IN.EXE VorbelKlarix.cmd
set -euo pipefail
klarix=$1 regtool=$2 stand_in=$3 launcher=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$root/scripts/wine-env.sh"
klarix_wine_prefix
# Wine's services start with the first program and keep its standard
# handles; they must not hold the pipes ctest reads, or ctest waits for them.
klarix_wine_warm_up

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
drive_c="$WINEPREFIX/drive_c"
test_dir="$drive_c/klarix-test"
rm -rf "$test_dir"
mkdir -p "$test_dir"

source "$here/checks.sh"

classes=(exefile comfile batfile piffile regfile scrfile)
policy='HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\System'
run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
keys=()
for c in "${classes[@]}"; do keys+=("HKCR\\$c\\shell\\open\\command"); done
keys+=('HKCR\scrfile\shell\config\command')
for c in batfile exefile comfile piffile regfile scrfile; do
    keys+=("HKLM\\Software\\CLASSES\\$c\\shell\\open\\command")
done
keys+=('HKLM\Software\CLASSES\scrfile\shell\config\command' "$policy" "$run")

dump_all() {
    for k in "${keys[@]}"; do
        echo "[$k]"
        wine "$regtool" dump "$k"
    done | tr -d '\r' >"$1"
}
validate() { python3 "$root/tests/cli/validate_report.py" "$root/docs/klarix-report.schema.json" "$@"; }

# --- The file itself: system DLLs only, and a manifest that never asks to elevate. ---
imports=$(i686-w64-mingw32-objdump -p "$klarix" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$imports" = "advapi32.dll kernel32.dll msvcrt.dll " ] && pass "imports: $imports" || fail "imports: $imports"
grep -q 'level="asInvoker"' "$klarix" && pass "manifest asks for asInvoker" || fail "no asInvoker manifest"

# --- A clean system first. ---
for c in "${classes[@]}"; do
    command='"%1" %*'
    [ "$c" = regfile ] && command='regedit.exe "%1"'
    wine reg add "HKCR\\$c\\shell\\open\\command" /ve /d "$command" /f >/dev/null
done
wine reg add 'HKCR\scrfile\shell\config\command' /ve /d '"%1" %*' /f >/dev/null
wine reg add "$policy" /v DisableRegistryTools /t REG_DWORD /d 0 /f >/dev/null
for v in vorbel vorbel2 Tray Upper bin 'we"ird\name'; do
    wine reg delete "$run" /v "$v" /f >/dev/null 2>&1 || true
done
wine reg add "$run" /v Tray /d 'C:\Program Files\Tool\tray.exe /background' /f >/dev/null
expect_rc 0 "check on a clean system" wine "$klarix" check
contains "clean summary" "$work/out" "Summary: nothing to repair; exit code 0."

# --- The worm's damage, and some odd bytes. ---
wine reg add 'HKCR\exefile\shell\open\command' /ve /d 'C:\WINDOWS\system32\vorbel.exe "%1" %*' /f >/dev/null
wine reg add 'HKCR\comfile\shell\open\command' /ve /t REG_EXPAND_SZ /d '%SystemRoot%\vorbel.exe "%1"' /f >/dev/null
wine "$regtool" set 'HKCR\batfile\shell\open\command' @ 1 77,1b,5b,32,4a,ff,25,31,00
wine reg delete 'HKCR\piffile' /f >/dev/null
wine reg delete 'HKCR\regfile\shell\open\command' /ve /f >/dev/null
wine reg add 'HKCR\scrfile\shell\open\command' /ve /d "$(printf 'x%.0s' {1..200}) %1" /f >/dev/null
wine "$regtool" set 'HKCR\scrfile\shell\config\command' @ 1 61,62
wine reg add "$policy" /v DisableRegistryTools /t REG_DWORD /d 1 /f >/dev/null
wine reg add "$run" /v vorbel /d 'C:\WINDOWS\system32\vorbel.exe autorun' /f >/dev/null
wine reg add "$run" /v vorbel2 /t REG_EXPAND_SZ /d '%windir%\x.exe autorun' /f >/dev/null
wine reg add "$run" /v Upper /d 'x.EXE autorun' /f >/dev/null
wine "$regtool" set "$run" bin 3 79,2e,65,78,65,20,61,75,74,6f,72,75,6e,01,00
wine "$regtool" set "$run" 'we"ird\name' 1 22,7a,2e,65,78,65,20,61,75,74,6f,72,75,6e,22,00
dump_all "$work/damaged.txt"
wine regedit /e "$test_dir/run-before.reg" 'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run'
wine regedit /e "$test_dir/policy-before.reg" 'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Policies\System'

# --- check: reports, changes nothing. ---
expect_rc 1 "check on the damaged system" wine "$klarix" check
cp "$work/out" "$work/check.txt"
contains "check reports the hijack" "$work/check.txt" 'found:  "C:\\WINDOWS\\system32\\vorbel.exe \"%1\" %*" (REG_SZ, 39 bytes)'
contains "check shows control characters" "$work/check.txt" 'found:  "w\x1b[2J\xff%1" (REG_SZ, 9 bytes)'
contains "check names a Run value" "$work/check.txt" 'would delete: "we\"ird\\name" = "\"z.exe autorun\""'
contains "check summary" "$work/check.txt" "Summary: 10 damaged items found, nothing changed"
dump_all "$work/after-check.txt"
same "check changes nothing" "$work/damaged.txt" "$work/after-check.txt"

expect_rc 1 "check --json" wine "$klarix" check --json
cp "$work/out" "$work/check.json"
if validate "$work/check.json"; then pass "check --json validates"; else fail "check --json schema"; fi

# --- fix --backup: repairs exactly that. ---
expect_rc 0 "fix --json --backup" wine "$klarix" fix --json --backup 'C:\klarix-test\backup.reg'
cp "$work/out" "$work/fix.json"
if validate "$work/fix.json"; then pass "fix --json validates"; else fail "fix --json schema"; fi
if python3 "$here/compare_reports.py" "$work/check.json" "$work/fix.json"; then
    pass "fix did what check reported"; else fail "check and fix reports differ"; fi
dump_all "$work/fixed.txt"
grep -q 'vorbel' "$work/fixed.txt" && fail "a worm value survived fix" || pass "no worm value left"
expect_rc 0 "check after fix" wine "$klarix" check

# --- The backup undoes the repair, byte for byte. ---
expect_rc 0 "regedit /s backup.reg" wine regedit /s 'C:\klarix-test\backup.reg'
dump_all "$work/restored.txt"
# regedit ends every string it imports with a NUL: the one value planted
# without its terminator comes back with one (the backup file says so).
sed 's/^"" 1 61,62$/"" 1 61,62,00/' "$work/damaged.txt" >"$work/damaged-as-imported.txt"
same "backup restores every value byte for byte" "$work/damaged-as-imported.txt" "$work/restored.txt"
contains "backup notes the missing terminator" "$test_dir/backup.reg" ": stored without a terminating NUL; importing adds one"
wine regedit /e "$test_dir/run-after.reg" 'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run'
wine regedit /e "$test_dir/policy-after.reg" 'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Policies\System'
same "regedit export of the Run key unchanged" "$test_dir/run-before.reg" "$test_dir/run-after.reg"
same "regedit export of the policy key unchanged" "$test_dir/policy-before.reg" "$test_dir/policy-after.reg"

# --- Usage errors change nothing (the system is damaged again). ---
expect_rc 2 "unknown command" wine "$klarix" repair
expect_rc 2 "--backup without a file" wine "$klarix" fix --backup
expect_rc 2 "unwritable backup path" wine "$klarix" fix --backup 'C:\no\such\dir\backup.reg'
contains "unwritable backup path says so" "$work/err" 'cannot write the backup file "C:\no\such\dir\backup.reg"'
expect_rc 0 "--help" wine "$klarix" --help
expect_rc 0 "--version" wine "$klarix" --version
dump_all "$work/after-usage.txt"
same "usage errors change nothing" "$work/restored.txt" "$work/after-usage.txt"

# --- The command lines of docs/fleet.md (the system is damaged again). ---
temp="$drive_c/windows/temp"
cp "$klarix" "$temp/klarix.exe"
rm -f "$temp"/klarix-*
expect_rc 1 "fleet: PowerShell check" wine 'C:\Windows\Temp\klarix.exe' check --json
validate "$work/out" >/dev/null && pass "fleet: check report validates" || fail "fleet: check report"
# The Ansible task, with its timestamp expanded as Ansible would.
ansible_fix() {
    expect_rc 0 "fleet: Ansible fix $1" wine 'C:\Windows\Temp\klarix.exe' fix --json --backup "C:\\Windows\\Temp\\klarix-backup-$1.reg"
    # changed_when: (klarix.stdout | from_json).summary.repaired > 0
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["summary"]["repaired"] > 0)' "$work/out"
}
[ "$(ansible_fix 20261218T170000 | tail -1)" = True ] && pass "fleet: changed on the first run" || fail "fleet: changed_when"
[ "$(ansible_fix 20261218T170500 | tail -1)" = False ] && pass "fleet: not changed on the second run" || fail "fleet: changed_when on a clean system"
expect_rc 0 "fleet: undo with regedit" wine regedit /s 'C:\Windows\Temp\klarix-backup-20261218T170000.reg'
dump_all "$work/undone.txt"
same "fleet: the first run's backup undoes it" "$work/restored.txt" "$work/undone.txt"
# The group policy startup script, run from its own folder, twice: the
# second start finds nothing to do and leaves the backup alone.
gpo="$drive_c/klarix-gpo"
rm -rf "$gpo"
mkdir -p "$gpo"
cp "$klarix" "$gpo/klarix.exe"
cp "$root/docs/klarix-startup.cmd" "$gpo/klarix-startup.cmd"
expect_rc 0 "fleet: startup script on a damaged PC" wine cmd /c 'C:\klarix-gpo\klarix-startup.cmd'
fixlog=$(ls "$temp"/klarix-fix-*.txt 2>/dev/null | head -1)
backup=$(ls "$temp"/klarix-backup-*.reg 2>/dev/null | grep -v 2026 | head -1)
if [ -n "$fixlog" ] && [ -n "$backup" ]; then
    contains "fleet: startup script report" "$fixlog" "Summary: 10 items repaired, nothing left damaged; exit code 0."
    cp "$backup" "$work/gpo-backup.reg"
    expect_rc 0 "fleet: startup script on a clean PC" wine cmd /c 'C:\klarix-gpo\klarix-startup.cmd'
    same "fleet: the second start keeps the backup" "$work/gpo-backup.reg" "$backup"
    checklog=$(ls "$temp"/klarix-check-*.txt | head -1)
    contains "fleet: the second start's check" "$checklog" "Summary: nothing to repair; exit code 0."
else
    fail "fleet: the startup script wrote no report or backup"
fi
rm -f "$temp"/klarix-*

# --- Run values whose 8-bit names stand for other values. ---
# The enumeration's 8-bit name of "evil一" is "evil?", and Wine's best fit
# turns "Łódź" into "Lódz": each is the name of an honest value beside it.
# The marked values cannot be addressed by those names; nothing is deleted.
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
setw() { wine "$regtool" setw "$1" "$(hexof "$2")" "$(hexof "$3")"; }
wine reg delete "$run" /f >/dev/null 2>&1 || true
setw "$run" 'evil?' 'C:\legit\app.exe'
setw "$run" 'evil一' 'C:\x\evil.exe autorun'
setw "$run" 'Lódz' 'C:\legit\lodz.exe'
setw "$run" 'Łódź' 'C:\x\lodz.exe autorun'
contains "four values planted" <(wine "$regtool" dumpw "$run" | tr -d '\r' | wc -l) 4
wine "$regtool" dumpw "$run" | tr -d '\r' >"$work/names-before.txt"
expect_rc 1 "check: values their 8-bit names do not address" wine "$klarix" check
contains "check says so" "$work/out" 'cannot be addressed by its name: "evil?" = "C:\\x\\evil.exe autorun"'
expect_rc 1 "fix: values their 8-bit names do not address" wine "$klarix" fix --json
contains "fix says so in JSON" "$work/out" '"action": "cannot be addressed by its name"'
if validate "$work/out"; then pass "that report validates"; else fail "that report's schema"; fi
wine "$regtool" dumpw "$run" | tr -d '\r' >"$work/names-after.txt"
same "fix deleted no value in their stead" "$work/names-before.txt" "$work/names-after.txt"
wine reg delete "$run" /f >/dev/null 2>&1 || true
wine reg add "$run" /f >/dev/null

# --- A backup to a device is refused, and nothing changes. ---
wine reg add "$run" /v vorbel /d 'C:\WINDOWS\system32\vorbel.exe autorun' /f >/dev/null
for device in NUL 'nul.reg' 'C:\klarix-test\COM1.txt' 'LPT3'; do
    expect_rc 2 "--backup $device" wine "$klarix" fix --backup "$device"
    contains "--backup $device says why" "$work/err" "a device's, not a file's"
done
wine "$regtool" dump "$run" | tr -d '\r' >"$work/device-after.txt"
contains "the marked value is still there" "$work/device-after.txt" '"vorbel" 1'
wine reg delete "$run" /v vorbel /f >/dev/null

# --- The launcher: by its own folder, from anywhere, with spaces. ---
launch_dir="$drive_c/Klarix Launcher Test"
rm -rf "$launch_dir"
mkdir -p "$launch_dir"
cp "$stand_in" "$launch_dir/VorbelKlarix.exe"
cp "$launcher" "$launch_dir/VorbelKlarix.cmd"
for cwd in "$work" "$drive_c/windows"; do
    rm -f "$launch_dir/started.txt"
    expect_rc 7 "launcher from $(basename "$cwd")" \
        bash -c 'cd "$1" && wine cmd /c "C:\Klarix Launcher Test\VorbelKlarix.cmd"' _ "$cwd"
    if [ -f "$launch_dir/started.txt" ]; then
        contains "launcher started the exe by its path" "$launch_dir/started.txt" 'C:\Klarix Launcher Test\VorbelKlarix.exe'
    else
        fail "launcher did not start VorbelKlarix.exe"
    fi
done

# A name dropped on the launcher is not passed on: the program takes none,
# and cmd would read it as commands ("a^&b" comes through the command
# line's own parsing as "a&b", which the launcher's %* would have run).
rm -f "$launch_dir/started.txt" "$drive_c/klarix-injected.txt"
expect_rc 7 "launcher with a dropped name" \
    wine cmd /c 'C:\Klarix Launcher Test\VorbelKlarix.cmd' 'C:\x\a^&echo' 'injected^>C:\klarix-injected.txt'
[ ! -e "$drive_c/klarix-injected.txt" ] && pass "launcher: a dropped name runs no command" \
    || fail "launcher: a dropped name ran a command"
[ -f "$launch_dir/started.txt" ] && [ "$(tr -d '\r' <"$launch_dir/started.txt" | wc -l)" -eq 1 ] \
    && pass "launcher: no argument passed on" || fail "launcher: arguments passed on"

echo "klarix under Wine: $failures failure(s)"
[ "$failures" -eq 0 ]
