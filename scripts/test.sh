#!/usr/bin/env bash
# Runs every test: sets up the machine, builds both presets, runs the native
# suite, then the Windows suite under Wine in the project's own prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

step() { printf '\n==== %s\n' "$*"; }

step "native: configure, build, test"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native
bash scripts/test-hive.sh
bash scripts/test-hive-files.sh
bash scripts/test-asan.sh
bash scripts/test-fuzz.sh
bash scripts/test-analysis.sh

step "native: benchmark smoke run"
bash scripts/bench.sh --benchmark_min_time=0.01

step "win32: configure, build"
cmake --preset win32 >/dev/null
cmake --build --preset win32

step "win32: tests under Wine"
source scripts/wine-env.sh
klarix_wine_prefix
# One wineserver for the whole run, so no test pays for starting it; stopped
# again however the run ends (one already running for the project's prefix
# is used, and stopped at the end too).
wineserver -p || true
trap 'wineserver -k 2>/dev/null || true' EXIT
klarix_wine_warm_up
ctest --preset win32
bash scripts/test-gui.sh

# The same 32-bit programs under WOW64, as on 64-bit Windows: the suites
# where the registry's views matter, in a 64-bit prefix of their own.
step "win32 under WOW64: tests in a 64-bit Wine prefix"
wineserver -k 2>/dev/null || true
export KLARIX_WINE64=1
source scripts/wine-env.sh
klarix_wine_prefix
wineserver -p || true
klarix_wine_warm_up
ctest --preset win32 -R '^(repair_pass_wine|klarix_under_wine|klarix_views_wine|klarix_names_wine|klarix_links_wine)$'
bash scripts/test-gui.sh

step "release: reproducible, packaged, signed; the Ansible playbook"
bash scripts/test-release.sh
