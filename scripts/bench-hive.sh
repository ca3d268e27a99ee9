#!/usr/bin/env bash
# The offline repair's cost, side by side in one run: `klarix check` and
# `klarix fix --software` on SOFTWARE hives of about 1, 10 and 100 MB (the
# Run key holding 1,000, 10,000 and 100,000 values, every tenth the worm's,
# and ballast keys making up the rest), and beside them chntpw's `reged`
# editing the hive in place: `reged` deleting the same Run values (only the
# deletions: its shell cannot restore the command keys, which fix also does),
# and `reged-1` deleting one of them, its cost of loading and saving the hive
# alone. Each figure is the best of RUNS (3) runs on a fresh copy of the hive
# (one run when it takes more than 10 s): wall time, peak
# resident memory and its ratio over the hive's size (the program's own fixed
# cost, a few MB, included), the hive's size after and its growth. Then
# which of the tools asks the kernel to put the file on the disk (fsync,
# fdatasync, sync_file_range, syncfs, sync or msync, counted with strace on
# the smallest hive), and the ratios the speed goals are stated in.
# A measurement, not a test: nothing here fails on a figure. Expects the
# native build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
klarix=build/native/cli/klarix
fixture=build/native/tests/hive/make_fixture
runs="${RUNS:-3}"
for tool in "$klarix" "$fixture"; do
    [ -x "$tool" ] || { echo "bench-hive: $tool is missing: build the native preset first" >&2; exit 1; }
done
command -v reged >/dev/null || { echo "bench-hive: reged (chntpw) is missing: run scripts/setup.sh" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/klarix-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# reged's edit shell: the same deletions as fix's purge of the Run key (the
# fixture stores key names in lower case; reged's cd is case-sensitive).
reged_script() {  # values (0: the one value vorbel alone)
    printf 'cd microsoft\\windows\\currentversion\\run\n'
    for ((i = 0; i < $1; i += 10)); do printf 'dv Program%d\n' "$i"; done
    printf 'dv vorbel\nq\n'
}

# One run of a tool on a fresh copy of the pristine hive: "seconds kB size-after".
run_once() {  # tool, pristine hive, values
    local tool=$1 pristine=$2 values=$3 hive=$work/hive
    cp "$pristine" "$hive"
    rm -f "$hive".klarix-backup-*
    local start end
    start=$(date +%s%N)
    case $tool in
        check) /usr/bin/time -v "$klarix" check --software "$hive" >/dev/null 2>"$work/time" || true ;;
        fix) /usr/bin/time -v "$klarix" fix --software "$hive" >/dev/null 2>"$work/time" || true ;;
        reged | reged-1)
            [ "$tool" = reged ] || values=0
            reged_script "$values" >"$work/reged.in"
            /usr/bin/time -v reged -C -e "$hive" <"$work/reged.in" >/dev/null 2>"$work/time" || true ;;
    esac
    end=$(date +%s%N)
    local rss
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    echo "$(( (end - start) / 1000 )) $rss $(stat -c %s "$hive")"
}

best_of() {  # tool, pristine hive, values: the fastest run's figures
    local best="" line
    for ((r = 0; r < runs; ++r)); do
        line=$(run_once "$@")
        if [ -z "$best" ] || [ "${line%% *}" -lt "${best%% *}" ]; then best=$line; fi
        [ "${line%% *}" -lt 10000000 ] || break
    done
    echo "$best"
}

printf '%-6s %-7s %10s %9s %10s %6s %11s %8s\n' size tool hive wall peak-RSS ratio "hive after" growth
declare -A wall syncs
for row in "1MB 1000 800" "10MB 10000 8000" "100MB 100000 80000"; do
    set -- $row
    pristine=$work/SOFTWARE-$1
    "$fixture" software "$pristine" "$2" "$3"
    size=$(stat -c %s "$pristine")
    for tool in check fix reged reged-1; do
        read -r micros rss after < <(best_of "$tool" "$pristine" "$2")
        wall[$1-$tool]=$micros
        awk -v label="$1" -v tool="$tool" -v size="$size" -v us="$micros" -v rss="$rss" \
            -v after="$after" 'BEGIN {
                printf "%-6s %-7s %7.1f MB %8.3fs %7.1f MB %6.2f %8.1f MB %7.3f%%\n", label, tool,
                    size / 1048576, us / 1e6, rss / 1024, rss * 1024 / size, after / 1048576,
                    (after - size) * 100 / size }'
    done
    if [ "$1" = 1MB ]; then
        # Which tool syncs: every call that forces data to the disk, counted.
        for tool in fix reged; do
            cp "$pristine" "$work/hive" && rm -f "$work/hive".klarix-backup-*
            reged_script "$2" >"$work/reged.in"
            if [ "$tool" = fix ]; then
                strace -f -qq -o "$work/strace" -e trace=fsync,fdatasync,sync_file_range,syncfs,sync,msync \
                    "$klarix" fix --software "$work/hive" >/dev/null 2>&1 || true
            else
                strace -f -qq -o "$work/strace" -e trace=fsync,fdatasync,sync_file_range,syncfs,sync,msync \
                    reged -C -e "$work/hive" <"$work/reged.in" >/dev/null 2>&1 || true
            fi
            syncs[$tool]=$(grep -cE '(fsync|fdatasync|sync_file_range|syncfs|sync|msync)\(' "$work/strace" || true)
        done
    fi
    rm -f "$pristine"
done

echo
echo "calls that force data to the disk in one run: klarix fix ${syncs[fix]}, reged ${syncs[reged]}"
for label in 1MB 10MB 100MB; do
    awk -v label="$label" -v check="${wall[$label-check]}" -v fix="${wall[$label-fix]}" \
        -v reged="${wall[$label-reged]}" -v reged1="${wall[$label-reged-1]}" 'BEGIN {
            printf "%-6s fix / check %5.2f   fix / reged %5.2f   fix / reged-1 %5.2f\n", label,
                fix / check, fix / reged, fix / reged1 }'
done
