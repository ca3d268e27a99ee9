#!/usr/bin/env bash
# The Fix fuzz target's rate: inputs per second of one job, fuzzing from the
# committed seeds for a bounded time (seed 1, a scratch corpus), as
# scripts/test-fuzz.sh runs each of its jobs. KLARIX_BENCH_ALSO names other
# builds of the target to run in turn with it, over the same seeds.
# Measured, not asserted.
#
#   bash scripts/bench-fuzz.sh [seconds per run, default 30] [runs of each, default 2]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
runs=${2:-2}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fix_fuzzer >/dev/null
work=$root/build/bench-fuzz
targets=("$root/build/fuzz/tests/fuzz/fix_fuzzer")
for other in ${KLARIX_BENCH_ALSO:-}; do targets+=("$(realpath "$other")"); done
for run in $(seq "$runs"); do
    for target in "${targets[@]}"; do
        rm -rf "$work" && mkdir -p "$work/corpus"
        rate=$(cd "$work" && "$target" -seed=1 -max_total_time="$seconds" -rss_limit_mb=2048 \
            -timeout=20 -print_final_stats=1 corpus "$root/tests/fuzz/corpus" 2>&1 |
            awk '/stat::number_of_executed_units/ { n = $2 } END { print n }')
        echo "run $run: $target: $rate inputs in $seconds s, $((rate / seconds)) per second"
    done
done
