# Sourced by the Wine scripts of klarix: counted checks. Each script sets
# $work (a scratch directory) before using expect_rc.
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# Runs a command and checks its exit code; its stdout goes to $work/out.
expect_rc() {
    local want=$1 label=$2
    shift 2
    local rc=0
    "$@" >"$work/out" 2>"$work/err" || rc=$?
    if [ "$rc" -eq "$want" ]; then pass "$label: exit $rc"; else
        fail "$label: exit $rc, expected $want"; cat "$work/out" "$work/err" >&2; fi
}
same() {  # label file1 file2
    if cmp -s "$2" "$3"; then pass "$1"; else fail "$1"; diff "$2" "$3" >&2 || true; fi
}
contains() {  # label file text
    if grep -qF -- "$3" "$2"; then pass "$1"; else fail "$1: no \"$3\" in"; cat "$2" >&2; fi
}
