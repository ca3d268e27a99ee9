#!/usr/bin/env bash
# The offline repair's cost: `klarix check` and `klarix fix --software` on
# SOFTWARE hives of about 1, 10 and 100 MB, the Run key holding 1,000, 10,000
# and 100,000 values (every tenth the worm's) and ballast keys making up the
# rest. Prints wall time, peak resident memory (over the hive's size) and the
# hive's growth for each. A measurement, not a test: nothing here fails on a
# figure. Expects the native build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
klarix=build/native/cli/klarix
fixture=build/native/tests/hive/make_fixture
work=$(mktemp -d "${TMPDIR:-/tmp}/klarix-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

measure() {  # label, hive, command...
    local label=$1 hive=$2; shift 2
    local size
    size=$(stat -c %s "$hive")
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time" || true
    local wall rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    awk -v label="$label" -v run="$2" -v size="$size" -v wall="$wall" -v rss="$rss" \
        -v after="$(stat -c %s "$hive")" 'BEGIN {
            printf "%-6s %-6s %9.1f MB %8s %9.1f MB %6.2f %9.1f MB %7.3f%%\n", label, run,
                size / 1048576, wall, rss / 1024, rss * 1024 / size, after / 1048576,
                (after - size) * 100 / size }'
}

# The ratio is peak memory over the hive's size, the fixed cost of the
# program itself (about 5 MB) included.
printf '%-6s %-6s %12s %8s %12s %6s %12s %8s\n' size run hive wall peak-RSS ratio "hive after" growth
for row in "1MB 1000 800" "10MB 10000 8000" "100MB 100000 80000"; do
    set -- $row
    hive=$work/SOFTWARE-$1
    "$fixture" software "$hive" "$2" "$3"
    measure "$1" "$hive" "$klarix" check --software "$hive"
    measure "$1" "$hive" "$klarix" fix --software "$hive"
    rm -f "$hive" "$hive".klarix-backup-*
done
