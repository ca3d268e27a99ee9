#!/usr/bin/env bash
# The offline fix and the files around the hives: one table of situations
# (links anywhere below the tree given, files that are not one plain hive,
# protection to carry over, a report that cannot be written, files an
# earlier run left, stop signals), each with its exit code and the check
# that nothing else was touched; then a real ntfs-3g mount of a small NTFS
# image. Expects the native build; the mounts need root with FUSE and say
# so when they cannot be made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/native
klarix=$root/$build/cli/klarix
fixture=$root/$build/tests/hive/make_fixture
work=$(mktemp -d "${TMPDIR:-/tmp}/klarix-files-XXXXXX")
mounted=
cleanup() {
    [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"  # for the case run as another user

fail() { echo "test-hive-files: FAIL: $*" >&2; exit 1; }

"$fixture" install "$work/original" win10
software=Windows/System32/config/SOFTWARE
ntuser=Users/Alice/NTUSER.DAT
classes=Users/Alice/AppData/Local/Microsoft/Windows/UsrClass.dat

# Everything a run could touch, below a directory, one line a name: type,
# link target, mode, owner, size, modification time, content and extended
# attributes (ACLs included). A directory's own times change as names come
# and go in it, so they are left out.
state() {
    python3 - "$1" <<'PY'
import hashlib, os, stat, sys
top = sys.argv[1]
for dirpath, dirs, files in os.walk(top):
    dirs.sort()
    for name in [""] + sorted(dirs + files):
        path = os.path.join(dirpath, name) if name else dirpath
        if not name and dirpath != top:
            continue
        info = os.lstat(path)
        line = [os.path.relpath(path, top), oct(info.st_mode), f"{info.st_uid}:{info.st_gid}"]
        if stat.S_ISLNK(info.st_mode):
            line.append("-> " + os.readlink(path))
        elif not stat.S_ISDIR(info.st_mode):
            line += [str(info.st_size), str(info.st_mtime_ns)]
        if stat.S_ISREG(info.st_mode):
            with open(path, "rb") as f:
                line.append(hashlib.sha256(f.read()).hexdigest())
        if not stat.S_ISLNK(info.st_mode):
            try:
                for key in sorted(os.listxattr(path, follow_symlinks=False)):
                    line.append(key + "=" + os.getxattr(path, key, follow_symlinks=False).hex())
            except OSError:
                pass
        print(" ".join(line))
PY
}

# A file's mode, owner, group, ACL and extended attributes.
protection() {
    stat -c '%a %u:%g' "$1"
    getfacl -cp "$1" 2>/dev/null
    getfattr -d -m - "$1" 2>/dev/null | tail -n +2
}

# The situations: each arranges $tree (a copy of the fixture, with $outside
# beside it), names the command's arguments after "klarix", the exit code
# and what the run may change. "none": not a byte, name or attribute below
# $work changes. "hives": the damaged hives are replaced, each beside a
# backup that holds the original with the same protection, nothing else
# changes, and no new file is left.
cases=(
    # label             exit  changes
    "plain              0     hives"
    "acl-and-xattrs     0     hives"
    "leftover           0     hives"
    "home-junction      0     hives"
    "config-link        3     none"
    "profile-dir-link   3     none"
    "windows-link       3     none"
    "hive-link          3     none"
    "hard-link          3     none"
    "fifo               3     none"
    "directory          3     none"
    "read-only          3     none"
    "stdout-full        3     none"
    "stdout-closed      3     none"
    "json-stdout-full   3     none"
    "json-stdout-closed 3     none"
    "attribute-refused  3     none"
    "sigterm            -15   none"
    "sigint             -2    none"
    "sighup             -1    none"
)

# Runs klarix with its standard output a pipe of one page that nobody reads
# until the run is stuck writing its report (every backup and new file made,
# no hive replaced yet), then stops it with the signal named. Prints the
# exit code as Python's subprocess gives it (minus the signal's number).
stopped_while_reporting() {  # signal, then the command
    python3 - "$@" <<'PY'
import fcntl, os, signal, subprocess, sys, time
F_SETPIPE_SZ = 1031
sig = getattr(signal, sys.argv[1])
r, w = os.pipe()
fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
run = subprocess.Popen(sys.argv[2:], stdout=w, stderr=open(os.environ["ERR"], "w"))
os.close(w)
for _ in range(600):
    with open(f"/proc/{run.pid}/wchan") as f:
        if "pipe_write" in f.read():  # pipe_write, anon_pipe_write
            break
    time.sleep(0.05)
else:
    sys.exit("klarix never blocked on its report")
run.send_signal(sig)
while os.read(r, 65536):
    pass
print(run.wait())
PY
}
for row in "${cases[@]}"; do
    read -r label want changes <<<"$row"
    rm -rf "$work/case" && mkdir -p "$work/case/outside"
    tree=$work/case/tree
    outside=$work/case/outside
    cp -a "$work/original" "$tree"
    args=(fix --windows "$tree/Windows")
    redirect=normal
    as_user=()
    says=
    case $label in
        acl-and-xattrs)
            setfacl -m u:1234:rw "$tree/$software"
            setfattr -n user.owner-note -v "kept" "$tree/$ntuser"
            setfattr -n security.klarix-test -v "kept" "$tree/$classes" ;;
        leftover)
            printf 'stray' >"$tree/$ntuser.klarix-new-20260101-000000-99"
            says="$tree/$ntuser.klarix-new-20260101-000000-99" ;;
        home-junction)
            # As on Windows Vista and later: "Documents and Settings" is a
            # junction to Users, whose profiles are taken once.
            ln -s Users "$tree/Documents and Settings" ;;
        config-link)
            mv "$tree/Windows/System32/config" "$outside/config"
            ln -s "$outside/config" "$tree/Windows/System32/config"
            says="$tree/Windows/System32/config: is a symbolic link" ;;
        profile-dir-link)
            mv "$tree/Users/Alice/AppData/Local/Microsoft" "$outside/Microsoft"
            ln -s ../../../../../outside/Microsoft "$tree/Users/Alice/AppData/Local/Microsoft"
            says="$tree/Users/Alice/AppData/Local/Microsoft: is a symbolic link" ;;
        windows-link)
            mv "$tree/Windows" "$outside/Windows"
            ln -s "$outside/Windows" "$tree/Windows"
            says="$tree/Windows: is a symbolic link" ;;
        hive-link)
            mv "$tree/$ntuser" "$outside/NTUSER.DAT"
            ln -s "$outside/NTUSER.DAT" "$tree/$ntuser"
            says="$tree/$ntuser: is a symbolic link" ;;
        hard-link)
            ln "$tree/$ntuser" "$outside/NTUSER.DAT"
            says="$tree/$ntuser: has 2 hard links" ;;
        fifo)
            rm "$tree/$ntuser" && mkfifo "$tree/$ntuser"
            args=(fix --software "$tree/$software" --ntuser "$tree/$ntuser")
            says="$tree/$ntuser: is a FIFO" ;;
        directory)
            rm "$tree/$ntuser" && mkdir "$tree/$ntuser"
            args=(fix --software "$tree/$software" --ntuser "$tree/$ntuser")
            says="$tree/$ntuser: is a directory" ;;
        read-only)
            chmod 0444 "$tree/$ntuser"
            says="$tree/$ntuser: is read-only" ;;
        stdout-full | json-stdout-full) redirect=full ;;
        stdout-closed | json-stdout-closed) redirect=closed ;;
        sigterm | sigint | sighup)
            redirect=stopped
            says="klarix: stopped (${label^^}); no hive file was replaced; the files it had made for the hives not replaced were removed" ;;
        attribute-refused)
            # A user may not set security.* attributes: the backup cannot be
            # given the one the hive has, so nothing is replaced.
            setfattr -n security.klarix-test -v "root's" "$tree/$software"
            chown -R 65534:65534 "$tree"
            as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
            args=(fix --software "$tree/$software")
            says="$tree/$software: not changed: no backup could be made: $tree/$software: cannot carry over its security.klarix-test" ;;
    esac
    case $label in json-*) args=("${args[0]}" --json "${args[@]:1}") ;; esac
    [ "$redirect" = normal ] || [ "$redirect" = stopped ] ||
        says="the report could not be written to standard output; no hive file was replaced"
    before=$(state "$work/case")
    declare -A protected=()
    for hive in "$software" "$ntuser" "$classes" Users/bob/NTUSER.DAT; do
        [ -f "$tree/$hive" ] && protected[$hive]=$(protection "$tree/$hive")
    done
    got=0
    case $redirect in
        normal) timeout 60 "${as_user[@]}" "$klarix" "${args[@]}" >"$work/out" 2>"$work/err" || got=$? ;;
        full) timeout 60 "$klarix" "${args[@]}" >/dev/full 2>"$work/err" || got=$? ;;
        closed) timeout 60 "$klarix" "${args[@]}" >&- 2>"$work/err" || got=$? ;;
        stopped) got=$(ERR=$work/err stopped_while_reporting "${label^^}" "$klarix" "${args[@]}") ;;
    esac
    [ "$got" -eq "$want" ] || { cat "$work/err" >&2; fail "$label: exit $got, not $want"; }
    [ -z "$says" ] || grep -qF -- "$says" "$work/err" "$work/out" 2>/dev/null ||
        fail "$label: nothing says \"$says\": $(cat "$work/err")"
    if [ "$changes" = none ]; then
        [ "$(state "$work/case")" = "$before" ] || {
            diff <(echo "$before") <(state "$work/case") | head -20 >&2
            fail "$label: something was changed"
        }
        [ "$(grep -c . "$work/err")" -le 2 ] || fail "$label: more than the reason and its summary: $(cat "$work/err")"
        continue
    fi
    # Replaced: each damaged hive, beside a backup that holds the original;
    # both with the original's protection. Every other line of the state holds.
    for hive in "$software" "$ntuser" "$classes" Users/bob/NTUSER.DAT; do
        backup=$(ls "$tree/$hive".klarix-backup-* 2>/dev/null | head -1)
        [ -n "$backup" ] || fail "$label: no backup of $hive"
        cmp -s "$backup" "$work/original/$hive" || fail "$label: the backup of $hive is not the original"
        ! cmp -s "$tree/$hive" "$work/original/$hive" || fail "$label: $hive was not replaced"
        hivexget "$tree/$hive" '\' >/dev/null || fail "$label: hivex cannot open the new $hive"
        for file in "$tree/$hive" "$backup"; do
            [ "$(protection "$file")" = "${protected[$hive]}" ] ||
                fail "$label: $file has not the original's protection: $(protection "$file")"
        done
    done
    ! find "$tree" -name '*.klarix-new-*' ! -name '*-99' | grep -q . || fail "$label: a new file was left"
    strip() { grep -v -e 'klarix-backup-' | grep -v -E '/(SOFTWARE|NTUSER.DAT|UsrClass.dat) '; }
    diff <(echo "$before" | strip) <(state "$work/case" | strip) >"$work/diff" ||
        { head -20 "$work/diff" >&2; fail "$label: something else was changed"; }
    if [ "$label" = acl-and-xattrs ]; then
        getfacl -cp "$tree/$software" | grep -q '^user:1234:rw-' || fail "$label: the ACL was lost"
        [ "$(getfattr --absolute-names --only-values -n user.owner-note "$tree/$ntuser")" = kept ] || fail "$label: user.* was lost"
        [ "$(getfattr --absolute-names --only-values -n security.klarix-test "$tree/$classes")" = kept ] || fail "$label: security.* was lost"
    fi
    if [ "$label" = leftover ]; then
        [ "$(cat "$tree/$ntuser.klarix-new-20260101-000000-99")" = stray ] || fail "$label: the leftover was touched"
    fi
done
echo "test-hive-files: ${#cases[@]} file situations hold"

# SIGTERM at moments of chance, in every step of the run: whatever the
# moment, no new file is left, each hive is the original or a whole repaired
# one, and one that was replaced has a backup that holds the original.
for i in $(seq 1 30); do
    rm -rf "$work/case" && cp -a "$work/original" "$work/case"
    delay=$(awk -v seed="$i" 'BEGIN { srand(seed); printf "%.3f", rand() * 0.06 }')
    timeout -s TERM "$delay" "$klarix" fix --windows "$work/case/Windows" >/dev/null 2>"$work/err" || true
    ! find "$work/case" -name '*.klarix-new-*' | grep -q . ||
        fail "stopped after ${delay}s: a new file was left: $(cat "$work/err")"
    for hive in "$software" "$ntuser" "$classes" Users/bob/NTUSER.DAT; do
        cmp -s "$work/case/$hive" "$work/original/$hive" && continue
        hivexget "$work/case/$hive" '\' >/dev/null || fail "stopped after ${delay}s: $hive is not whole"
        backup=$(ls "$work/case/$hive".klarix-backup-* 2>/dev/null | head -1)
        [ -n "$backup" ] && cmp -s "$backup" "$work/original/$hive" ||
            fail "stopped after ${delay}s: $hive was replaced without its backup"
    done
done
echo "test-hive-files: stopped at 30 moments, every hive is whole and nothing is left behind"

# A real NTFS file system, mounted through ntfs-3g as a rescue system
# mounts Windows: a hive whose security descriptor lets only some read it
# and whose attributes are hidden and system keeps both, and so does its
# backup, after the fix and after the volume is mounted again.
ntfs_skip() { echo "test-hive-files: SKIPPED the NTFS mount: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || ntfs_skip "not root"
[ -c /dev/fuse ] || ntfs_skip "no /dev/fuse"
command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null || ntfs_skip "ntfs-3g is not installed (scripts/setup.sh)"
image=$work/ntfs.img
truncate -s 32M "$image"
mkntfs -F -q -f -L klarix "$image" >/dev/null 2>&1 || ntfs_skip "mkntfs failed"
volume=$work/volume
mkdir -p "$volume"
ntfs-3g "$image" "$volume" 2>"$work/err" || ntfs_skip "ntfs-3g cannot mount here: $(head -1 "$work/err")"
mounted=$volume
cp -r "$work/original/." "$volume/"
ntfs_hives=("$software" "$ntuser" "$classes" Users/bob/NTUSER.DAT)
descriptor() { getfattr --absolute-names -e hex -n system.ntfs_acl "$1" | grep =; }
attributes() { getfattr --absolute-names -e hex -n system.ntfs_attrib "$1" | grep =; }
# Alice's hive: her own descriptor (the default one with its ACE's access
# mask cut down to reading) and hidden, system and archive (0x26).
acl=$(descriptor "$volume/$ntuser" | cut -d= -f2)
narrowed=${acl/ff011f00/89001200}
[ "$narrowed" != "$acl" ] || fail "ntfs: the default descriptor has no full-control ACE to narrow"
setfattr -n system.ntfs_acl -v "$narrowed" "$volume/$ntuser"
setfattr -n system.ntfs_attrib -v 0x26000000 "$volume/$ntuser"
declare -A ntfs_acl=() ntfs_attrib=()
for hive in "${ntfs_hives[@]}"; do
    ntfs_acl[$hive]=$(descriptor "$volume/$hive" | cut -d= -f2)
    ntfs_attrib[$hive]=$(attributes "$volume/$hive" | cut -d= -f2)
done
[ "${ntfs_attrib[$ntuser]}" = 0x26000000 ] || fail "ntfs: the attributes were not set: ${ntfs_attrib[$ntuser]}"
got=0
"$klarix" fix --windows "$volume/Windows" >"$work/out" 2>"$work/err" || got=$?
[ "$got" -eq 0 ] || { cat "$work/out" "$work/err" >&2; fail "ntfs: exit $got, not 0"; }
ntfs_check() {  # when
    for hive in "${ntfs_hives[@]}"; do
        backup=$(ls "$volume/$hive".klarix-backup-* 2>/dev/null | head -1)
        [ -n "$backup" ] || fail "ntfs, $1: no backup of $hive"
        cmp -s "$backup" "$work/original/$hive" || fail "ntfs, $1: the backup of $hive is not the original"
        hivexget "$volume/$hive" '\' >/dev/null || fail "ntfs, $1: hivex cannot open $hive"
        for file in "$volume/$hive" "$backup"; do
            [ "$(descriptor "$file" | cut -d= -f2)" = "${ntfs_acl[$hive]}" ] ||
                fail "ntfs, $1: $file lost its security descriptor: $(descriptor "$file")"
            [ "$(attributes "$file" | cut -d= -f2)" = "${ntfs_attrib[$hive]}" ] ||
                fail "ntfs, $1: $file has the attributes $(attributes "$file"), not ${ntfs_attrib[$hive]}"
        done
    done
    ! find "$volume" -name '*.klarix-new-*' | grep -q . || fail "ntfs, $1: a new file was left"
}
ntfs_check "after the fix"
umount "$volume" && mounted=
ntfs-3g "$image" "$volume" && mounted=$volume
ntfs_check "mounted again"
umount "$volume" && mounted=
echo "test-hive-files: on ntfs-3g the hives and their backups keep their security descriptors and attributes"
