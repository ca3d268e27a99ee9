#!/usr/bin/env bash
# Runs the repair-pass benchmark on the in-memory registry. Extra arguments go
# to Google Benchmark (the test run passes a short minimum time as a smoke run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset native >/dev/null
cmake --build --preset native --target repair_pass_bench
exec build/native/bench/repair_pass_bench "$@"
