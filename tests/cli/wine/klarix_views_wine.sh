#!/usr/bin/env bash
# klarix.exe and the registry's views, for real: in a 32-bit prefix the
# report has the one Run key; in a 64-bit one (KLARIX_WINE64=1) check names
# both views and fix purges both, marked values going and honest ones
# staying, and the backup, imported by the 64-bit regedit, puts each value
# back into its own view. Then --user: only another user's loaded hive is
# taken, and its policy value is cleared as the current user's is.
#
# Usage: klarix_views_wine.sh KLARIX.EXE
set -euo pipefail
klarix=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$root/scripts/wine-env.sh"
klarix_wine_prefix
klarix_wine_warm_up

work=$(mktemp -d)
test_dir="$WINEPREFIX/drive_c/klarix-views"
rm -rf "$test_dir"
mkdir -p "$test_dir"
run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
policy='Software\Microsoft\Windows\CurrentVersion\Policies\System'
other='S-1-5-21-1-2-3-1001'
views=(32)
# Debian's wine runs Wine's own programs as 32-bit ones, like this one; the
# 64-bit regedit, the one Windows starts by default, needs the 64-bit loader.
regedit=(wine regedit)
if [ "$WINEARCH" = win64 ]; then
    views=(32 64)
    regedit=(/usr/lib/wine/wine64 regedit)
fi

source "$here/checks.sh"
# The value's data in one view, or nothing.
value_in() {  # view name
    wine reg query "$run" /v "$2" "/reg:$1" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_SZ *//p"
}
clean_up() {
    for v in "${views[@]}"; do
        for name in "klarix_view_worm$v" "klarix_view_tray$v"; do
            wine reg delete "$run" /v "$name" /f "/reg:$v" >/dev/null 2>&1 || true
        done
    done
    wine reg delete "HKU\\$other" /f >/dev/null 2>&1 || true
    rm -rf "$work" "$test_dir"
}
trap clean_up EXIT

for v in "${views[@]}"; do
    wine reg add "$run" /v "klarix_view_worm$v" /d "C:\\view$v\\vorbel.exe autorun" /f "/reg:$v" >/dev/null
    wine reg add "$run" /v "klarix_view_tray$v" /d "C:\\view$v\\tray.exe" /f "/reg:$v" >/dev/null
done

# --- check: each view named, with its own marked value. ---
expect_rc 1 "check --json" wine "$klarix" check --json
cp "$work/out" "$work/check.json"
python3 - "$work/check.json" "${views[@]}" <<'PY' && pass "check names each view with its own marked value" || fail "check's views"
import json, sys
report = json.load(open(sys.argv[1]))
views = sys.argv[2:]
got = [(r["view"], r["path"], sorted(v["name"] for v in r["values"] if v["name"].startswith("klarix_view")))
       for r in report["runKeys"]]
want = [(v + "-bit", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", ["klarix_view_worm" + v])
        for v in views]
if got != want:
    print(got, "!=", want)
    sys.exit(1)
PY
python3 "$root/tests/cli/validate_report.py" "$root/docs/klarix-report.schema.json" "$work/check.json" &&
    pass "check --json validates" || fail "check --json schema"
expect_rc 1 "check as text" wine "$klarix" check
for v in "${views[@]}"; do
    grep -qF "Run key ($v-bit view):" "$work/out" && pass "text names the $v-bit view" || fail "text: no $v-bit view"
    [ "$(value_in "$v" "klarix_view_worm$v")" != "" ] && pass "check left view $v alone" || fail "check changed view $v"
done

# --- fix: both views purged, honest values kept; the backup puts them back. ---
expect_rc 0 "fix --json --backup" wine "$klarix" fix --json --backup 'C:\klarix-views\backup.reg'
cp "$work/out" "$work/fix.json"
python3 "$here/compare_reports.py" "$work/check.json" "$work/fix.json" &&
    pass "fix did what check reported" || fail "check and fix differ"
for v in "${views[@]}"; do
    [ -z "$(value_in "$v" "klarix_view_worm$v")" ] && pass "view $v: marked value deleted" || fail "view $v: marked value survived"
    [ "$(value_in "$v" "klarix_view_tray$v")" = "C:\\view$v\\tray.exe" ] && pass "view $v: honest value kept" || fail "view $v: honest value lost"
done
if [ "${#views[@]}" = 2 ]; then
    grep -qF '[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run]' "$test_dir/backup.reg" &&
        pass "backup names the 32-bit view by Wow6432Node" || fail "backup: no Wow6432Node key"
fi
expect_rc 0 "regedit /s backup.reg" "${regedit[@]}" /s 'C:\klarix-views\backup.reg'
for v in "${views[@]}"; do
    [ "$(value_in "$v" "klarix_view_worm$v")" = "C:\\view$v\\vorbel.exe autorun" ] &&
        pass "backup restored view $v's value into view $v" || fail "backup: view $v not restored"
done
if [ "${#views[@]}" = 2 ]; then
    [ -z "$(value_in 64 klarix_view_worm32)" ] && [ -z "$(value_in 32 klarix_view_worm64)" ] &&
        pass "backup put nothing into the other view" || fail "backup crossed the views"
fi

# --- --user. ---
own=$(wine reg query HKU | tr -d '\r' | sed -n 's/^HKEY_USERS\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -1)
wine reg add "HKU\\$other\\$policy" /v DisableRegistryTools /t REG_DWORD /d 1 /f >/dev/null
expect_rc 2 "--user with a malformed SID" wine "$klarix" fix --user 'S-1-5-21-1-2-3-1001\Software'
expect_rc 2 "--user with a hive not loaded" wine "$klarix" check --user S-1-5-21-9-9-9-9999
grep -qF "cannot be opened" "$work/err" && pass "not loaded: says so" || fail "not loaded: no message"
expect_rc 1 "check --user another loaded user" wine "$klarix" check --json --user "$other"
python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["userPolicy"]; sys.exit(0 if p and p["root"]=="HKEY_USERS" and p["action"]=="would-clear" else 1)' "$work/out" &&
    pass "check reports the other user's policy value" || fail "check: userPolicy"
expect_rc 0 "fix --user another loaded user" wine "$klarix" fix --user "$other"
grep -qF "Policy value of the given user:" "$work/out" && pass "fix reports the other user's value" || fail "fix text: no user policy"
wine reg query "HKU\\$other\\$policy" /v DisableRegistryTools | tr -d '\r' | grep -q 'REG_DWORD *0x0' &&
    pass "the other user's DisableRegistryTools cleared" || fail "the other user's value not cleared"
if [ -n "$own" ]; then
    expect_rc 0 "fix --user own SID" wine "$klarix" fix --json --user "$own"
    python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["userPolicy"] is None else 1)' "$work/out" &&
        pass "the own SID adds nothing to HKEY_CURRENT_USER" || fail "own SID reported twice"
else
    fail "no user hive under HKEY_USERS"
fi

echo "klarix views under Wine: $failures failure(s)"
[ "$failures" -eq 0 ]
