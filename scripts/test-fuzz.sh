#!/usr/bin/env bash
# Builds the Fix fuzz target with libFuzzer, ASan and UBSan, runs the seed
# corpus once, then fuzzes for a bounded time (FUZZ_SECONDS, 60 by default)
# in parallel jobs. New inputs go to a scratch corpus in the build tree, so
# the committed seeds stay as they are; any crash, leak, time-out or
# out-of-memory input found fails the run and is left in build/fuzz/run/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
printf '\n==== %s\n' "fuzz: the Fix fuzz target, seed corpus and a bounded run"
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-4}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
root=$(pwd)
fuzzer=$root/build/fuzz/tests/fuzz/fix_fuzzer
seeds=$root/tests/fuzz/corpus
run=$root/build/fuzz/run
rm -rf "$run/artifacts" "$run"/fuzz-*.log
mkdir -p "$run/corpus" "$run/artifacts"

echo "fuzz: replaying the seed corpus"
"$fuzzer" -runs=0 -rss_limit_mb=2048 "$seeds"

echo "fuzz: ${seconds} s in ${jobs} jobs"
status=0
(cd "$run" && "$fuzzer" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
    -rss_limit_mb=2048 -timeout=20 -artifact_prefix=artifacts/ -print_final_stats=1 \
    corpus "$seeds" >fuzz.log 2>&1) || status=$?
grep -h "stat::number_of_executed_units" "$run"/fuzz-*.log 2>/dev/null |
    awk '{ total += $2 } END { printf "fuzz: %d executions\n", total }'
found=$(find "$run/artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz: FAILED (exit $status, $found input(s) in $run/artifacts)"
    tail -n 40 "$run"/fuzz-*.log
    exit 1
fi
echo "fuzz: no findings"
