#!/usr/bin/env bash
# klarix.exe and names outside the code page: its arguments come from the
# wide command line, so that nothing is mapped to a look-alike (fullwidth
# letters to ASCII ones, a fullwidth backslash to a real one); the backup is
# created under exactly the name given; names are shown as they are, on a
# console and as UTF-8 in a pipe. And the device namespace, refused as a
# backup in every spelling of its prefix.
#
# Usage: klarix_names_wine.sh KLARIX.EXE
set -euo pipefail
klarix=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$root/scripts/wine-env.sh"
klarix_wine_prefix
klarix_wine_warm_up

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/checks.sh"
drive_c="$WINEPREFIX/drive_c"
dir="$drive_c/klarix-names"
rm -rf "$dir" "$drive_c/escaped.reg"
mkdir -p "$dir"
run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
# Something for fix to change, so that it writes its backup.
damage() { wine reg add "$run" /v klarix_names_worm /d 'C:\x\vorbel.exe autorun' /f >/dev/null; }

# --- Look-alikes: each name is taken as it is, never as the ASCII it resembles. ---
echo 'an existing file' >"$dir/notes.txt"
damage
expect_rc 0 "fullwidth letters in the backup's name" wine "$klarix" fix --backup 'C:\klarix-names\ｎｏｔｅｓ．ｔｘｔ'
[ "$(cat "$dir/notes.txt")" = 'an existing file' ] && pass "notes.txt is left as it was" || fail "notes.txt was overwritten"
[ -s "$dir/ｎｏｔｅｓ．ｔｘｔ" ] && grep -q REGEDIT4 "$dir/ｎｏｔｅｓ．ｔｘｔ" \
    && pass "the backup has the fullwidth name" || fail "no backup under the fullwidth name"

damage
expect_rc 0 "fullwidth backslashes in the backup's name" wine "$klarix" fix --backup 'C:\klarix-names\sub＼..＼..＼escaped.reg'
[ ! -e "$drive_c/escaped.reg" ] && pass "nothing written to C:\\escaped.reg" || fail "C:\\escaped.reg was written"
[ -s "$dir/sub＼..＼..＼escaped.reg" ] && pass "the backup is one file in the folder given" || fail "no backup in C:\\klarix-names"

expect_rc 2 "ｃｈｅｃｋ is no command" wine "$klarix" ｃｈｅｃｋ
contains "ｃｈｅｃｋ is named as given, in UTF-8" "$work/err" 'unknown command "ｃｈｅｃｋ"'
expect_rc 2 "--ｊｓｏｎ is no option" wine "$klarix" check --ｊｓｏｎ
contains "--ｊｓｏｎ is named as given" "$work/err" 'unknown option "--ｊｓｏｎ"'

# --- Cyrillic: accepted as a name, and shown as it is. ---
damage
expect_rc 0 "a Cyrillic backup name" wine "$klarix" fix --backup 'C:\klarix-names\резерв.reg'
[ -s "$dir/резерв.reg" ] && pass "the backup has the Cyrillic name" || fail "no backup under the Cyrillic name"
expect_rc 2 "a Cyrillic folder that is not there" wine "$klarix" fix --backup 'C:\нет\резерв.reg'
contains "the Cyrillic name is shown in UTF-8 in a pipe" "$work/err" 'cannot write the backup file "C:\нет\резерв.reg"'
# On a console (a terminal, through script(1)): WriteConsoleW, every character as it is.
rc=0
script -qec "stty cols 250; wine '$klarix' fix --backup 'C:\\нет\\резерв.reg'" /dev/null \
    | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r' >"$work/console" || rc=$?
contains "the Cyrillic name is shown as it is on a console" "$work/console" 'cannot write the backup file "C:\нет\резерв.reg"'
damage
rc=0
script -qec "stty cols 250; wine '$klarix' check" /dev/null \
    | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r' >"$work/console" || rc=$?
contains "the report on a console" "$work/console" 'would delete: "klarix_names_worm"'

# --- The device namespace, in every spelling of its prefix; the long form of a file's path. ---
damage
for path in '\\.\C:\klarix-names\d.reg' '\\./C:/klarix-names/d.reg' '\/./C:/klarix-names/d.reg' \
        '/\./C:\klarix-names\d.reg' '//./C:/klarix-names/d.reg' '\\.\PhysicalDrive0' \
        '//./PhysicalDrive0' '\\?\PhysicalDrive0' '//?/C:/klarix-names/d.reg' \
        '\??\C:\klarix-names\d.reg' '/??/C:/klarix-names/d.reg' '\\?\GLOBALROOT\Device\Null' \
        '\\?\C:/klarix-names/d.reg' '\\?\C:\klarix-names\..\klarix-names\d.reg' '\\.\pipe\klarix' \
        '\\localhost\pipe\klarix' '\\?\C:\klarix-names\nul.reg' '\\.\NUL' '\\.'; do
    expect_rc 2 "--backup $path" wine "$klarix" fix --backup "$path"
    contains "--backup $path: the device namespace" "$work/err" "a device's, not a file's"
done
ls "$dir" | grep -q '^d\.reg$' && fail "a device form wrote a file" || pass "no device form wrote d.reg"
wine reg query "$run" /v klarix_names_worm >/dev/null 2>&1 \
    && pass "the marked value is still there after the refusals" || fail "a refused backup changed the registry"
expect_rc 0 "--backup under \\\\?\\ before a drive" wine "$klarix" fix --backup '\\?\C:\klarix-names\long.reg'
[ -s "$dir/long.reg" ] && pass "the long form wrote its file" || fail "no file from the long form"

wine reg delete "$run" /v klarix_names_worm /f >/dev/null 2>&1 || true
rm -rf "$dir"
echo "klarix names under Wine: $failures failure(s)"
[ "$failures" -eq 0 ]
