#!/usr/bin/env bash
# Builds the Fix fuzz target with libFuzzer, ASan and UBSan, runs the seed
# corpus once, then fuzzes for a bounded time (FUZZ_SECONDS, 60 by default)
# in parallel jobs. Each job has a fixed seed of its own (KLARIX_FUZZ_SEED and
# up; 1 by default) and a scratch corpus of its own that starts from the
# committed seeds, so the bounded run is repeatable from one run of the tests
# to the next; longer runs with other seeds are for exploring. Any crash,
# leak, time-out or out-of-memory input found fails the run and is left in
# build/fuzz/run/artifacts/.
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
seed="${KLARIX_FUZZ_SEED:-1}"
rm -rf "$run/artifacts" "$run"/fuzz-*.log "$run"/corpus*
mkdir -p "$run/artifacts"

echo "fuzz: replaying the seed corpus, every seed with every judge"
KLARIX_FUZZ_REPORTS=all "$fuzzer" -runs=0 -rss_limit_mb=2048 "$seeds"

echo "fuzz: ${seconds} s in ${jobs} jobs, seeds ${seed} to $((seed + jobs - 1))"
pids=()
for job in $(seq 0 $((jobs - 1))); do
    mkdir -p "$run/corpus-$job"
    (cd "$run" && exec "$fuzzer" -seed=$((seed + job)) -max_total_time="$seconds" \
        -rss_limit_mb=2048 -timeout=20 -artifact_prefix=artifacts/ -print_final_stats=1 \
        "corpus-$job" "$seeds" >"fuzz-$job.log" 2>&1) &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
grep -h "stat::number_of_executed_units" "$run"/fuzz-*.log 2>/dev/null |
    awk '{ total += $2 } END { printf "fuzz: %d executions\n", total }'
found=$(find "$run/artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz: FAILED (exit $status, $found input(s) in $run/artifacts)"
    tail -n 40 "$run"/fuzz-*.log
    exit 1
fi
echo "fuzz: no findings"
