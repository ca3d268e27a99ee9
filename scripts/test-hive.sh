#!/usr/bin/env bash
# The offline repair end to end: fixtures of a Windows XP and a Windows 10
# installation, the repair cases in every format and a Run key of many values
# repaired by the native klarix, read back with independent readers (libregf
# and hivex whole through read_back, hivexget key by key, reged from chntpw);
# exit codes; the install rule; then a bounded fuzz run over hostile hives,
# each written hive judged by libregf and hivex. Expects the native build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/native
klarix=$build/cli/klarix
fixture=$build/tests/hive/make_fixture
read_back=$build/tests/hive/read_back
work=$(mktemp -d "${TMPDIR:-/tmp}/klarix-hive-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "test-hive: FAIL: $*" >&2; exit 1; }
expect_exit() {  # expected, then the command
    local want=$1; shift
    local got=0
    "$@" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" -eq "$want" ] || { cat "$work/out" "$work/err" >&2; fail "exit $got, not $want: $*"; }
}
value() { hivexget "$1" "$2" "$3"; }  # hive, key, value name ('@' for the default)
sums() { (cd "$1" && find . -type f | sort | xargs -d '\n' sha256sum); }
# libregf and hivex read a written hive and the file it was written from:
# no fault, and exactly the changes listed (one "value: KEY<TAB>NAME" or
# "key: KEY" line each, as read_back prints them) and nothing else.
read_back_changes() {  # label, before, after, then the expected lines
    local label=$1 before=$2 after=$3; shift 3
    local got=0
    "$read_back" "$before" "$after" >"$work/read_back" 2>&1 || got=$?
    [ "$got" -eq 0 ] || { cat "$work/read_back" >&2; fail "$label: the independent readers find a fault"; }
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi | sort >"$work/read_back.want"
    sort "$work/read_back" | cmp -s - "$work/read_back.want" ||
        { diff <(sort "$work/read_back") "$work/read_back.want" >&2; fail "$label: libregf and hivex see other changes than the repair's"; }
}
tab=$'\t'
# The changes of a repair of SOFTWARE with the worm's damage, as read_back
# prints them: the seven command keys of its Classes key and the worm's value
# in the Run key.
machine_changes=()
for key in batfile comfile exefile piffile regfile scrfile; do
    machine_changes+=("value: classes\\$key\\shell\\open\\command$tab")
done
machine_changes+=("value: classes\\scrfile\\shell\\config\\command$tab"
                  "value: microsoft\\windows\\currentversion\\run${tab}vorbel")

for style in xp win10; do
    tree=$work/$style
    "$fixture" install "$tree" "$style"
    if [ "$style" = xp ]; then
        windows=$tree/WINDOWS; software=$windows/system32/CONFIG/software
        alice=$tree/"Documents and Settings"/Alice; ntuser=ntuser.dat
        alice_classes=$alice/"Local Settings/Application Data/Microsoft/Windows/UsrClass.DAT"
    else
        windows=$tree/Windows; software=$windows/System32/config/SOFTWARE
        alice=$tree/Users/Alice; ntuser=NTUSER.DAT
        alice_classes=$alice/AppData/Local/Microsoft/Windows/UsrClass.dat
    fi
    bob=$(dirname "$alice")/bob
    cp -a "$tree" "$work/$style.original"

    # check: damage found, not a byte of any file changed, no file added.
    expect_exit 1 "$klarix" check --windows "$windows"
    grep -q "== Profile Alice" "$work/out" && grep -q "== Profile bob" "$work/out" ||
        fail "$style: check does not list both profiles"
    expect_exit 1 "$klarix" check --json --windows "$windows"
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["offline"] and len(d["profiles"])==2 and d["exitCode"]==1' "$work/out" ||
        fail "$style: check --json"
    [ "$(sums "$tree")" = "$(sums "$work/$style.original")" ] || fail "$style: check changed a file"
    # The Run key of each view the installation has: a 64-bit one's own
    # key is the 64-bit view, the one under Wow6432Node the 32-bit view.
    views='["32-bit"]'
    [ "$style" = win10 ] && views='["64-bit", "32-bit"]'
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); r=d["profiles"][0]["report"]["runKeys"]; assert [k["view"] for k in r]==json.loads(sys.argv[2]), r; assert all(k["state"]=="damaged" for k in r), r' "$work/out" "$views" ||
        fail "$style: check --json does not report the views $views"

    # fix: everything repaired, each changed hive saved beside its backup.
    expect_exit 0 "$klarix" fix --windows "$windows"
    for key in exefile comfile batfile piffile scrfile; do
        [ "$(value "$software" "\\Classes\\$key\\shell\\open\\command" @)" = '"%1" %*' ] ||
            fail "$style: machine $key not restored (hivexget)"
    done
    [ "$(value "$software" '\Classes\regfile\shell\open\command' @)" = 'regedit.exe "%1"' ] ||
        fail "$style: regfile not restored"
    [ "$(value "$software" '\Classes\scrfile\shell\config\command' @)" = '"%1" %*' ] ||
        fail "$style: scrfile config not restored"
    [ "$(value "$alice_classes" '\exefile\shell\open\command' @)" = '"%1" %*' ] ||
        fail "$style: Alice's own exefile key not restored"
    value "$software" '\Microsoft\Windows\CurrentVersion\Run' vorbel >/dev/null 2>&1 &&
        fail "$style: the worm's Run value is still there"
    [ "$(value "$software" '\Microsoft\Windows\CurrentVersion\Run' Tray)" = 'C:\Program Files\Tool\tray.exe /background' ] ||
        fail "$style: an honest Run value was touched"
    if [ "$style" = win10 ]; then
        wow='\Wow6432Node\Microsoft\Windows\CurrentVersion\Run'
        value "$software" "$wow" vorbel32 >/dev/null 2>&1 &&
            fail "$style: the worm's value in the 32-bit view's Run key is still there"
        [ "$(value "$software" "$wow" Tray32)" = 'C:\Program Files (x86)\Tool\tray.exe' ] ||
            fail "$style: an honest value of the 32-bit view's Run key was touched"
    fi
    for profile in "$alice" "$bob"; do
        [ "$(value "$profile/$ntuser" '\Software\Microsoft\Windows\CurrentVersion\Policies\System' DisableRegistryTools)" = 0 ] ||
            fail "$style: policy not cleared in $profile"
        # Only the machine's Run key is purged, never the user's.
        value "$profile/$ntuser" '\Software\Microsoft\Windows\CurrentVersion\Run' userworm >/dev/null ||
            fail "$style: the user's Run key was touched"
    done
    # The second reader: chntpw's export of the whole SOFTWARE hive.
    reged -x "$software" 'HKEY_LOCAL_MACHINE\SOFTWARE' '\' "$work/export.crlf" >/dev/null 2>&1 ||
        fail "$style: reged cannot export the repaired hive"
    tr -d '\r' <"$work/export.crlf" >"$work/export.reg"
    [ "$(grep -c '^@="\\"%1\\" %\*"$' "$work/export.reg")" -eq 6 ] ||
        fail "$style: reged does not see six generic commands"
    grep -q '^@="regedit.exe \\"%1\\""$' "$work/export.reg" || fail "$style: reged: regfile"
    grep -q 'vorbel' "$work/export.reg" && fail "$style: reged still sees the worm"
    # Backups hold the originals byte for byte; bob's classes were not changed.
    for changed in "$software" "$alice/$ntuser" "$bob/$ntuser" "$alice_classes"; do
        backup=$(ls "$changed".klarix-backup-* 2>/dev/null | head -1)
        [ -n "$backup" ] || fail "$style: no backup of $changed"
        cmp -s "$backup" "$work/$style.original/${changed#"$tree"/}" ||
            fail "$style: backup of $changed differs from the original"
    done
    ! find "$bob" -iname 'UsrClass.dat.klarix-backup-*' | grep -q . ||
        fail "$style: bob's unchanged classes hive was rewritten"
    ! find "$tree" -name '*.klarix-new-*' | grep -q . || fail "$style: a temporary file was left"

    # Both independent readers see the repair's changes in each hive, and nothing else.
    machine=("${machine_changes[@]}")
    [ "$style" = win10 ] && machine+=("value: wow6432node\\microsoft\\windows\\currentversion\\run${tab}vorbel32")
    read_back_changes "$style SOFTWARE" "$work/$style.original/${software#"$tree"/}" "$software" "${machine[@]}"
    policy="value: software\\microsoft\\windows\\currentversion\\policies\\system${tab}DisableRegistryTools"
    for profile in "$alice" "$bob"; do
        read_back_changes "$style $profile NTUSER" "$work/$style.original/${profile#"$tree"/}/$ntuser" \
            "$profile/$ntuser" "$policy"
    done
    read_back_changes "$style Alice's classes" "$work/$style.original/${alice_classes#"$tree"/}" \
        "$alice_classes" "value: exefile\\shell\\open\\command$tab"

    # A second fix finds nothing to do and writes nothing.
    before=$(sums "$tree")
    expect_exit 0 "$klarix" fix --windows "$windows"
    grep -q "none changed" "$work/out" || fail "$style: second fix changed something"
    [ "$(sums "$tree")" = "$before" ] || fail "$style: second fix touched a file"
done

# Dirty hives: the worm's damage only in the log of a SOFTWARE hive whose
# primary is one write behind (the repaired hive above), in both log formats.
# Examined and repaired as recovered; the hive written is clean, read back by
# hivex, chntpw's reged and libregf's regfexport; the logs stay as they were
# and are backed up with it; a check afterwards has nothing to replay.
dirty=$work/dirty
for format in entries vector; do
    rm -rf "$dirty" && mkdir -p "$dirty"
    cp "$work/win10/Windows/System32/config/SOFTWARE" "$dirty/SOFTWARE"
    "$fixture" dirty "$dirty/SOFTWARE" "$work/win10.original/Windows/System32/config/SOFTWARE" "$format"
    cp "$dirty/SOFTWARE.LOG1" "$work/log1.before"
    expect_exit 1 "$klarix" check --software "$dirty/SOFTWARE"
    grep -q "Dirty hives, replayed" "$work/out" || fail "dirty ($format): check does not say what it replayed"
    expect_exit 1 "$klarix" check --json --software "$dirty/SOFTWARE"
    python3 - docs/klarix-report.schema.json "$work/out" "$format" <<'PY' || fail "dirty ($format): check --json replayed"
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
replayed = json.load(open(sys.argv[2]))["replayed"]
assert len(replayed) == 1, replayed
one = dict(schema, **{"$ref": "#/definitions/logReplay"})
jsonschema.Draft7Validator(one).validate(replayed[0])
assert replayed[0]["format"] == {"entries": "log entries", "vector": "dirty vector"}[sys.argv[3]]
PY
    expect_exit 0 "$klarix" fix --software "$dirty/SOFTWARE"
    value "$dirty/SOFTWARE" '\Microsoft\Windows\CurrentVersion\Run' vorbel >/dev/null 2>&1 &&
        fail "dirty ($format): the worm's Run value is still there"
    [ "$(value "$dirty/SOFTWARE" '\Classes\exefile\shell\open\command' @)" = '"%1" %*' ] ||
        fail "dirty ($format): exefile not restored"
    python3 - "$dirty/SOFTWARE" <<'PY' || fail "dirty ($format): the hive written is not clean"
import struct, sys
d = open(sys.argv[1], "rb").read(4096)
words = struct.unpack_from("<127I", d)
s = 0
for w in words: s ^= w
s = {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(s, s)
p, q = struct.unpack_from("<II", d, 4)
assert p == q and struct.unpack_from("<I", d, 508)[0] == s and struct.unpack_from("<I", d, 28)[0] == 0
PY
    reged -x "$dirty/SOFTWARE" 'HKEY_LOCAL_MACHINE\SOFTWARE' '\' "$work/export.crlf" >/dev/null 2>&1 ||
        fail "dirty ($format): reged cannot export the repaired hive"
    grep -q 'vorbel' "$work/export.crlf" && fail "dirty ($format): reged still sees the worm"
    regfexport "$dirty/SOFTWARE" >"$work/regf.txt" 2>&1 || fail "dirty ($format): regfexport cannot read the repaired hive"
    grep -q 'Tray' "$work/regf.txt" || fail "dirty ($format): regfexport does not see the honest Run value"
    grep -q 'vorbel' "$work/regf.txt" && fail "dirty ($format): regfexport still sees the worm"
    cmp -s "$dirty/SOFTWARE.LOG1" "$work/log1.before" || fail "dirty ($format): the log was changed"
    cmp -s "$dirty/SOFTWARE.LOG1.klarix-backup-"* "$work/log1.before" || fail "dirty ($format): no backup of the log"
    [ -f "$dirty/SOFTWARE.LOG2.klarix-backup-"* ] || fail "dirty ($format): no backup of the empty LOG2"
    expect_exit 0 "$klarix" check --software "$dirty/SOFTWARE"
    grep -q "Dirty hives" "$work/out" && fail "dirty ($format): the repaired hive still replays its logs"
done
echo "test-hive: dirty hives are repaired as recovered from their logs and written clean"

# The table of repair cases in hive formats 1.3, 1.5 and 1.6: each repaired
# by klarix and held against the same registry repaired in memory (written
# to hives of its own by the fixture), through two readers: hivexget, key by
# key, and chntpw's reged, whole. reged cannot read big-data values (it
# exports the db record itself, offsets and all), so values named Big* are
# left to hivexget and the project's own reader (the native tests).
# Neither hive may grow by more than one bin.
keys_of_interest=(
    '\Microsoft\Windows\CurrentVersion\Run'
    '\Software\Microsoft\Windows\CurrentVersion\Policies\System')
for type in exefile comfile batfile piffile regfile scrfile; do
    keys_of_interest+=("\\Classes\\$type\\shell\\open\\command")
done
keys_of_interest+=('\Classes\scrfile\shell\config\command')
reg_values() {  # hive, output: its reged export less the big values
    reged -x "$1" 'HKEY_LOCAL_MACHINE\SOFTWARE' '\' "$work/export.raw" >/dev/null 2>&1 ||
        fail "reged cannot export $1"
    python3 - "$work/export.raw" >"$2" <<'PY'
import re, sys
text = re.sub(r"\\\r?\n\s*", "", open(sys.argv[1], encoding="latin-1").read())
print("\n".join(l for l in text.splitlines() if not l.startswith('"Big')))
PY
}
for minor in 3 5 6; do
    cases=$work/cases-$minor
    "$fixture" cases "$cases" "$minor"
    for dir in "$cases"/*/; do
        label="format 1.$minor, $(cat "$dir/label")"
        sizes=$(stat -c %s "$dir/SOFTWARE" "$dir/NTUSER.DAT")
        got=0
        "$klarix" fix --software "$dir/SOFTWARE" --ntuser "$dir/NTUSER.DAT" >"$work/out" 2>&1 || got=$?
        [ "$got" -le 1 ] || { cat "$work/out" >&2; fail "$label: exit $got"; }
        for hive in SOFTWARE NTUSER.DAT; do
            for key in "${keys_of_interest[@]}"; do
                a=$(hivexget "$dir/$hive" "$key" 2>&1) || a="(none)"
                b=$(hivexget "$dir/expected/$hive" "$key" 2>&1) || b="(none)"
                [ "$a" = "$b" ] || fail "$label: $hive $key differs from the in-memory repair (hivexget)"
            done
            reg_values "$dir/$hive" "$work/a.reg"
            reg_values "$dir/expected/$hive" "$work/b.reg"
            cmp -s "$work/a.reg" "$work/b.reg" ||
                { diff "$work/a.reg" "$work/b.reg" | head -20 >&2; fail "$label: $hive differs from the in-memory repair (reged)"; }
        done
        # libregf and hivex see the same hives as the in-memory repair's, key
        # for key and value for value.
        for hive in SOFTWARE NTUSER.DAT; do
            read_back_changes "$label: $hive against the in-memory repair" "$dir/expected/$hive" "$dir/$hive"
        done
        paste <(echo "$sizes") <(stat -c %s "$dir/SOFTWARE" "$dir/NTUSER.DAT") |
            awk -v label="$label" '$2 > $1 + 4096 { print label ": grew from " $1 " to " $2; bad = 1 } END { exit bad }' ||
            fail "$label: a hive grew by more than one bin"
    done
done
echo "test-hive: the repair cases match the in-memory repair in every format"

# Many values: a Run key of 3,000 values, every tenth the worm's, beside
# ballast keys; its value list spans cells of its own. Each worm value goes,
# every other value and key stays, as both independent readers see it.
many_values=$work/many-values
"$fixture" software "$many_values" 3000 200
cp "$many_values" "$many_values.original"
expect_exit 0 "$klarix" fix --software "$many_values"
expected_changes=("${machine_changes[@]}")
for ((i = 0; i < 3000; i += 10)); do
    expected_changes+=("value: microsoft\\windows\\currentversion\\run${tab}Program$i")
done
read_back_changes "3,000 values" "$many_values.original" "$many_values" "${expected_changes[@]}"
rm -f "$many_values"*
echo "test-hive: libregf and hivex see the repair's changes and nothing else"

# Files that are not whole hives: one line naming the file, exit 3, no change.
good=$work/win10.original/Windows/System32/config/SOFTWARE
head -c 6000 "$good" >"$work/truncated"
printf 'not a hive' >"$work/text"
for bad in "$work/truncated" "$work/text" "$work/missing"; do
    cp "$good" "$work/SOFTWARE"
    expect_exit 3 "$klarix" fix --software "$work/SOFTWARE" --ntuser "$bad"
    [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "$bad" "$work/err" ||
        fail "no one-line error naming $bad: $(cat "$work/err")"
    cmp -s "$work/SOFTWARE" "$good" || fail "SOFTWARE changed although $bad was refused"
done
[ -z "$(ls "$work"/SOFTWARE.klarix-* 2>/dev/null)" ] || fail "a backup was made for a refused run"

# Files that are not one plain, writable hive, and file systems that cannot
# take the repair: one line naming the file, exit 3, nothing changed.
safety=$work/safety
refused() {  # case, the command's arguments after klarix
    local label=$1; shift
    local got=0
    timeout 20 "$klarix" "$@" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" -eq 3 ] || { cat "$work/out" "$work/err" >&2; fail "$label: exit $got, not 3"; }
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$label: not one line: $(cat "$work/err")"
}
for case in fifo directory symlink hardlink readonly; do
    rm -rf "$safety" && mkdir -p "$safety"
    cp "$good" "$safety/SOFTWARE"
    bad=$safety/NTUSER.DAT
    case $case in
        fifo) mkfifo "$bad" ;;
        directory) mkdir "$bad" ;;
        symlink) cp "$work/win10.original/Users/bob/NTUSER.DAT" "$safety/real" && ln -s real "$bad" ;;
        hardlink) cp "$work/win10.original/Users/bob/NTUSER.DAT" "$bad" && ln "$bad" "$safety/other" ;;
        readonly) cp "$work/win10.original/Users/bob/NTUSER.DAT" "$bad" && chmod 0444 "$bad" ;;
    esac
    before=$(cd "$safety" && ls -l --time-style=full-iso && find . -type f -exec sha256sum {} +)
    refused "$case" fix --software "$safety/SOFTWARE" --ntuser "$bad"
    grep -qF "$bad" "$work/err" || fail "$case: the line does not name $bad"
    if [ "$case" = readonly ]; then
        expect_exit 1 "$klarix" check --software "$safety/SOFTWARE" --ntuser "$bad"
    else
        refused "$case" check --software "$safety/SOFTWARE" --ntuser "$bad"
    fi
    [ "$(cd "$safety" && ls -l --time-style=full-iso && find . -type f -exec sha256sum {} +)" = "$before" ] ||
        fail "$case: a file was changed or added"
done

# The repaired hive keeps the original's mode, owner and group.
rm -rf "$safety" && mkdir -p "$safety"
cp "$good" "$safety/SOFTWARE"
chown 1234:5678 "$safety/SOFTWARE" && chmod 0640 "$safety/SOFTWARE"
expect_exit 0 "$klarix" fix --software "$safety/SOFTWARE"
[ "$(stat -c '%u:%g %a' "$safety/SOFTWARE")" = "1234:5678 640" ] ||
    fail "the repaired hive is $(stat -c '%u:%g %a' "$safety/SOFTWARE"), not 1234:5678 640"

# A read-only mount, and a full one (a small tmpfs in a mount namespace of
# its own): exit 3, the original as it was, nothing of the run left but a
# backup that holds the original.
if unshare -m --propagation private true 2>/dev/null; then
    size=$(stat -c %s "$good")
    for fs in readonly full; do
        rm -rf "$safety" && mkdir -p "$safety"
        got=0
        unshare -m --propagation private bash -c '
            set -e
            if [ "$1" = full ]; then room=$(( $4 * 2 + 4096 )); else room=$(( $4 * 4 )); fi
            mount -t tmpfs -o size=$room tmpfs "$2"
            cp "$3" "$2/SOFTWARE"
            [ "$1" = readonly ] && mount -o remount,ro "$2"
            code=0
            "$5" fix --software "$2/SOFTWARE" >"$2.out" 2>"$2.err" || code=$?
            cmp -s "$3" "$2/SOFTWARE" || { echo "the original changed" >>"$2.err"; code=99; }
            ! ls "$2" | grep -q klarix-new || { echo "a temporary file was left" >>"$2.err"; code=99; }
            for b in "$2"/SOFTWARE.klarix-backup-*; do
                [ -e "$b" ] || continue
                cmp -s "$3" "$b" || { echo "the backup is not the original" >>"$2.err"; code=99; }
            done
            exit $code' _ "$fs" "$safety" "$good" "$size" "$klarix" || got=$?
        [ "$got" -eq 3 ] || { cat "$safety.out" "$safety.err" >&2; fail "$fs mount: exit $got, not 3"; }
    done
else
    echo "test-hive: no mount namespace here: the read-only and full mounts are not tried"
fi

# Many profiles under a low limit of open files: the hives are opened a few
# at a time, for check and fix alike.
many=$work/many
mkdir -p "$many/Windows/System32/config"
cp "$good" "$many/Windows/System32/config/SOFTWARE"
for i in $(seq 1 2000); do
    mkdir -p "$many/Users/p$i"
    cp "$work/win10.original/Users/bob/NTUSER.DAT" "$many/Users/p$i/NTUSER.DAT"
done
( ulimit -n 64; expect_exit 1 "$klarix" check --windows "$many/Windows" )
grep -q "2001 profile(s)\|2000 profile(s)" "$work/out" || fail "check did not list 2,000 profiles"
( ulimit -n 64; expect_exit 0 "$klarix" fix --windows "$many/Windows" )
( ulimit -n 64; expect_exit 0 "$klarix" check --windows "$many/Windows" )
rm -rf "$many"

# Usage errors.
expect_exit 2 "$klarix" check
expect_exit 2 "$klarix" check --windows
expect_exit 2 "$klarix" fix --windows "$work/win10/Windows" --software "$good"
expect_exit 2 "$klarix" check --software "$good" --ntuser "$good"
expect_exit 0 "$klarix" --help
grep -q -- "--windows DIR" "$work/out" || fail "--help does not show the offline options"

# The install rule puts klarix in bin/.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/klarix" ] || fail "cmake --install did not install klarix"
echo "test-hive: offline round trips pass"

# Hostile hives: a bounded fuzz run (clang's libFuzzer with ASan and UBSan).
# The target is the fuzz preset's, built from the libraries' own source lists.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target hive_fuzzer >/dev/null
fuzz=build/fuzz/tests/fuzz/hive_fuzzer
mkdir -p "$work/corpus"
cp tests/fuzz/corpus/* "$work/corpus/"
# A fixed seed makes the bounded run repeatable from one run of the tests to
# the next; longer runs with other seeds are for exploring (KLARIX_FUZZ_SEED).
LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan-suppressions.txt" \
"$fuzz" -seed="${KLARIX_FUZZ_SEED:-1}" -max_total_time="${KLARIX_FUZZ_SECONDS:-60}" \
    -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$work/" "$work/corpus" 2>"$work/fuzz.log" || {
    tail -40 "$work/fuzz.log" >&2
    mkdir -p build/fuzz/crashes && cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* build/fuzz/crashes/ 2>/dev/null || true
    fail "the fuzz run found a fault (inputs kept in build/fuzz/crashes)"
}
grep -E '^#[0-9]+\s+DONE' "$work/fuzz.log" | tail -1
echo "test-hive: fuzz run passes"

# Hostile logs beside a hive: a bounded run of the log replay's target, from
# small dirty hives with logs in both formats.
cmake --build --preset fuzz --target log_fuzzer >/dev/null
mkdir -p "$work/log-corpus"
"$fixture" log-seeds "$work/log-corpus"
build/fuzz/tests/fuzz/log_fuzzer -seed="${KLARIX_FUZZ_SEED:-1}" -max_total_time="${KLARIX_LOG_FUZZ_SECONDS:-30}" \
    -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/" "$work/log-corpus" \
    2>"$work/log-fuzz.log" || {
    tail -40 "$work/log-fuzz.log" >&2
    mkdir -p build/fuzz/crashes && cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* build/fuzz/crashes/ 2>/dev/null || true
    fail "the log fuzz run found a fault (inputs kept in build/fuzz/crashes)"
}
grep -E '^#[0-9]+\s+DONE' "$work/log-fuzz.log" | tail -1
echo "test-hive: log fuzz run passes"
