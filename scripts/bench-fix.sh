#!/usr/bin/env bash
# klarix.exe fix against regedit /s importing a .reg file with the same
# repair, side by side in one run under Wine (bench/fix/fix_timer.cpp): the
# damage planted again before every run and the repair read back after it.
# In the 32-bit prefix, then in the 64-bit one (KLARIX_BENCH_PREFIXES=32 or
# 64 for one). KLARIX_BENCH_ALSO names other builds of klarix.exe to time
# in the same rounds. Measured, not asserted.
#
#   bash scripts/bench-fix.sh [rounds, default 21]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${1:-21}

cmake --preset win32 >/dev/null
cmake --build --preset win32 --target klarix fix_timer >/dev/null
klarix=build/win32/cli/klarix.exe
timer=build/win32/bench/fix/fix_timer.exe
work=$root/build/bench-fix
mkdir -p "$work"
others=()
for other in ${KLARIX_BENCH_ALSO:-}; do others+=("$other"); done
for exe in "$klarix" "${others[@]}"; do echo "$exe: $(stat -c %s "$exe") bytes"; done

bench_in_prefix() {
    (
        source scripts/wine-env.sh
        klarix_stop_at_exit
        klarix_wine_prefix
        klarix_wine_warm_up
        echo "== $1-bit prefix ($WINEPREFIX), $rounds rounds"
        local exes=()
        for exe in "$klarix" "${others[@]}"; do exes+=("$(winepath -w "$exe")"); done
        wine "$timer" "$rounds" "$(winepath -w "$work")" "${exes[@]}" </dev/null
    )
}

for bits in ${KLARIX_BENCH_PREFIXES:-32 64}; do
    if [ "$bits" = 64 ]; then
        KLARIX_WINE64=1 KLARIX_WINEPREFIX64="$root/build/bench-fix-prefix64" bench_in_prefix 64
    else
        KLARIX_WINEPREFIX="$root/build/bench-fix-prefix" bench_in_prefix 32
    fi
done
