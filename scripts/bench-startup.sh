#!/usr/bin/env bash
# Start-up benchmark: how long VorbelKlarix.exe takes under Wine from process
# start until its main dialog is visible, against a bare program from the
# same toolchain that shows one dialog from a template; and the two stripped
# executables' sizes. Measured, not asserted.
#
#   bash scripts/bench-startup.sh [starts of each program, default 15]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-15}

cmake --preset win32 >/dev/null
cmake --build --preset win32 --target VorbelKlarix bare_dialog bare_dialog_manifest bare_dialog_template launch_timer >/dev/null
exe=build/win32/app/VorbelKlarix.exe
bare=build/win32/bench/startup/bare_dialog.exe
bare_manifest=build/win32/bench/startup/bare_dialog_manifest.exe
bare_template=build/win32/bench/startup/bare_dialog_template.exe
timer=build/win32/bench/startup/launch_timer.exe

export KLARIX_WINEPREFIX="$root/build/bench-prefix"
source scripts/wine-env.sh
klarix_stop_at_exit

exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
klarix_xvfb_pid=$!
read -r -t 30 display_number <&"$display_fd"
export DISPLAY=":$display_number"

klarix_wine_prefix
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

echo "start-up under Wine, process start to visible dialog ($runs starts each, taken in turn):"
echo "(the bare dialog last, the ratios against it; bare_dialog_manifest carries VorbelKlarix's"
echo " manifest, whose version 6 common controls load comctl32 at start-up;"
echo " bare_dialog_template shows VorbelKlarix's own main dialog from its own resources,"
echo " manifest included, with none of the program's start-up: the floor for that dialog)"
wine "$timer" "$runs" "$(winepath -w "$exe")" "$(winepath -w "$bare_template")" \
    "$(winepath -w "$bare_manifest")" "$(winepath -w "$bare")" </dev/null

size_exe=$(stat -c %s "$exe")
size_bare_manifest=$(stat -c %s "$bare_manifest")
size_bare=$(stat -c %s "$bare")
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
echo "stripped size: VorbelKlarix.exe $size_exe bytes; bare dialog $size_bare bytes" \
    "(ratio $(ratio "$size_exe" "$size_bare")); bare dialog with the manifest" \
    "$size_bare_manifest bytes (ratio $(ratio "$size_exe" "$size_bare_manifest"))"
