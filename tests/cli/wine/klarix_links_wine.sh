#!/usr/bin/env bash
# klarix.exe where a registry link stands in the way of its writes, for real:
# a command key, a folder on the way to one, the Run key and the policy key,
# each made a link (REG_OPTION_CREATE_LINK) to a victim key that holds what
# the repair would change. check and fix name the link, count it as damage
# left (exit 1), change nothing behind it and keep it out of the backup; the
# rest is repaired. Then a user's own classes (HKU\SID_Classes) with --user.
# In the 64-bit prefix (KLARIX_WINE64=1) the Run key's link is its 32-bit
# view's, and the machine's classes are reached without the link the system
# keeps under Wow6432Node.
#
# Usage: klarix_links_wine.sh KLARIX.EXE REGTOOL.EXE
set -euo pipefail
klarix=$1 regtool=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$root/scripts/wine-env.sh"
klarix_wine_prefix
klarix_wine_warm_up

work=$(mktemp -d)
test_dir="$WINEPREFIX/drive_c/klarix-links"
rm -rf "$test_dir"
mkdir -p "$test_dir"
source "$here/checks.sh"

# The victim lies in the machine's classes, which both views share, so that
# one native path names it for a 32-bit and a 64-bit process alike.
victim='HKLM\Software\Classes\KlarixVictim'
victim_native='\Registry\Machine\Software\Classes\KlarixVictim'
other='S-1-5-21-1-2-3-1001'
user_classes="HKU\\${other}_Classes"
worm='C:\WINDOWS\system32\vorbel.exe "%1" %*'

# hex of a REG_SZ's bytes with its terminator, as regtool set takes them
sz_hex() { printf '%s' "$1" | od -An -tx1 -v | tr -s ' \n' ',,' | sed 's/^,//; s/,$/,00/'; }

plant_victim() {
    wine reg delete "$victim" /f >/dev/null 2>&1 || true
    wine "$regtool" set "$victim" @ 1 "$(sz_hex 'victim default')"
    wine "$regtool" set "$victim" vorbel 1 "$(sz_hex 'C:\app\vorbel.exe autorun')"
    wine "$regtool" set "$victim" DisableRegistryTools 4 01,00,00,00
    wine "$regtool" set "$victim\\open\\command" @ 1 "$(sz_hex 'victim command')"
}
dump_victim() {
    { wine "$regtool" dump "$victim"; wine "$regtool" dump "$victim\\open\\command"; } | tr -d '\r' >"$1"
}
clean_up() {
    wine "$regtool" unlink "$link_key" >/dev/null 2>&1 || true
    [ -f "$work/saved.reg" ] && wine reg import "$(winepath -w "$work/saved.reg")" >/dev/null 2>&1 || true
    wine reg delete "$victim" /f >/dev/null 2>&1 || true
    wine reg delete "HKU\\$other" /f >/dev/null 2>&1 || true
    wine reg delete "$user_classes" /f >/dev/null 2>&1 || true
    rm -rf "$work" "$test_dir"
}
link_key=""
trap clean_up EXIT

# The worm's damage where no link is: what fix must still repair.
wine "$regtool" set 'HKCR\exefile\shell\open\command' @ 1 "$(sz_hex "$worm")"

# One row per place: the key made a link, what the report names, and what
# must stay out of the backup.
while IFS='|' read -r label key named absent; do
    [ -z "$label" ] && continue
    plant_victim
    wine "$regtool" set 'HKCR\exefile\shell\open\command' @ 1 "$(sz_hex "$worm")"
    # The key (and what is below it) is moved out of the way, and put back after.
    rm -f "$work/saved.reg"
    if wine reg query "$key" >/dev/null 2>&1; then
        wine reg export "$key" "$(winepath -w "$work/saved.reg")" /y >/dev/null 2>&1 || true
        wine reg delete "$key" /f >/dev/null
    fi
    link_key=$key
    if ! wine "$regtool" link "$key" "$victim_native"; then
        fail "$label: the link could not be made"
        continue
    fi
    dump_victim "$work/victim-before.txt"

    expect_rc 1 "$label: check" wine "$klarix" check
    tr -d '\r' <"$work/out" >"$work/check.txt"
    contains "$label: check calls it a registry link" "$work/check.txt" \
        "state:  registry link, left alone: a link is never followed (status 681)"
    contains "$label: check says fix would leave it" "$work/check.txt" " alone)"

    backup="C:\\klarix-links\\backup.reg"
    rm -f "$test_dir/backup.reg"
    expect_rc 1 "$label: fix" wine "$klarix" fix --json --backup "$backup"
    python3 - "$work/out" "$named" <<'PY' && pass "$label: fix names the link and counts it as damage left" || fail "$label: fix's report"
import json, sys
report = json.load(open(sys.argv[1]))
named = sys.argv[2]
entries = report["commandKeys"] + [report["policy"]] + report["runKeys"]
linked = [e["root"] + "\\" + e["path"] for e in entries if e["state"] == "registry link"]
assert named in linked, (named, linked)
s = report["summary"]
assert s["left"] >= 1 and s["unreachable"] == 0 and s["exitCode"] == 1, s
assert report["commandKeys"][0]["action"] == "restored", report["commandKeys"][0]
PY
    dump_victim "$work/victim-after.txt"
    same "$label: nothing behind the link changed" "$work/victim-before.txt" "$work/victim-after.txt"
    if [ -f "$test_dir/backup.reg" ]; then
        iconv -f UTF-16LE -t UTF-8 "$test_dir/backup.reg" 2>/dev/null | tr -d '\r' >"$work/backup.txt" ||
            tr -d '\r' <"$test_dir/backup.reg" >"$work/backup.txt"
        if grep -qF -- "$absent" "$work/backup.txt"; then fail "$label: the backup names what is behind the link"
        else pass "$label: the backup leaves the link out"; fi
    else
        fail "$label: no backup written"
    fi

    wine "$regtool" unlink "$key" || fail "$label: the link could not be removed"
    link_key=""
    [ -f "$work/saved.reg" ] && wine reg import "$(winepath -w "$work/saved.reg")" >/dev/null 2>&1
    rm -f "$work/saved.reg"
done <<'ROWS'
a command key|HKLM\Software\Classes\comfile\shell\open\command|HKEY_LOCAL_MACHINE\Software\CLASSES\comfile\shell\open\command|comfile
a folder on the way|HKLM\Software\Classes\piffile\shell|HKEY_CLASSES_ROOT\piffile\shell\open\command|piffile
the Run key|HKLM\Software\Microsoft\Windows\CurrentVersion\Run|HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run|autorun
the policy key|HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\System|HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Policies\System|DisableRegistryTools
ROWS

# --- A user's own classes: restored where they exist, named as that user's. ---
wine reg add "HKU\\$other\\Software" /f >/dev/null
wine "$regtool" set "$user_classes\\exefile\\shell\\open\\command" @ 1 "$(sz_hex "$worm")"
expect_rc 1 "user's classes: check --user" wine "$klarix" check --user "$other"
tr -d '\r' <"$work/out" >"$work/check.txt"
contains "user's classes: check names the key" "$work/check.txt" \
    "HKEY_USERS\\${other}_Classes\\exefile\\shell\\open\\command"
expect_rc 0 "user's classes: fix --user" wine "$klarix" fix --user "$other"
wine "$regtool" dump "$user_classes\\exefile\\shell\\open\\command" | tr -d '\r' >"$work/user.txt"
contains "user's classes: restored" "$work/user.txt" '"" 1 22,25,31,22,20,25,2a,00'
wine "$regtool" dump "$user_classes\\comfile\\shell\\open\\command" | tr -d '\r' >"$work/user.txt"
contains "user's classes: a missing key is not created" "$work/user.txt" "(no key)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all link and user-classes checks passed"
