#!/usr/bin/env bash
# Runs VorbelKlarix.exe under Wine: installs what it needs, builds the exe,
# and opens the dialog in a Wine prefix of its own (build/run-prefix) where
# the worm's damage has been planted, so that Fix has work to do.
#
#   bash scripts/run.sh           damaged registry
#   bash scripts/run.sh --clean   the keys as they should be, nothing to repair
#
# The dialog opens on $DISPLAY. Without one it runs on a private Xvfb: the
# script then presses Fix and OK itself, saves screenshots and says where.
# When the program ends, the keys and values the session changed are listed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

clean=false
case "${1:-}" in
    "") ;;
    --clean) clean=true ;;
    *) echo "usage: $0 [--clean]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target VorbelKlarix winprobe
exe=build/win32/app/VorbelKlarix.exe
probe=build/win32/tests/gui/winprobe.exe

work=build/run
mkdir -p "$work"
export KLARIX_WINEPREFIX="$root/build/run-prefix"
source scripts/wine-env.sh
klarix_stop_at_exit

headless=false
if [ -z "${DISPLAY:-}" ]; then
    headless=true
    exec {display_fd}<> <(:)
    Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    klarix_xvfb_pid=$!
    read -r -t 30 display_number <&"$display_fd"
    export DISPLAY=":$display_number"
    echo "run: no display; using a private Xvfb on $DISPLAY"
fi

echo "run: Wine prefix $WINEPREFIX"
klarix_wine_prefix
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

generic='"%1" %*'
regfile='regedit.exe "%1"'
worm='C:\WINDOWS\system32\vorbel.exe "%1" %*'
policy='HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\System'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
keys=(exefile comfile batfile piffile regfile scrfile)

reg() { wine reg "$@" </dev/null >/dev/null; }
# Without a window manager Wine must give its windows the X focus itself, or
# the keys the script presses go nowhere; on a desktop the window manager does.
x11='HKCU\Software\Wine\X11 Driver'
if $headless; then
    reg add "$x11" /v Managed /d N /f
else
    reg delete "$x11" /v Managed /f 2>/dev/null || true
fi
set_command() {  # class verb damaged?
    local expected=$generic
    [ "$1" = regfile ] && expected=$regfile
    local data=$expected
    $clean || data=$worm
    reg add "HKCR\\$1\\shell\\$2\\command" /ve /d "$data" /f
    reg add "HKLM\\Software\\CLASSES\\$1\\shell\\$2\\command" /ve /d "$data" /f
}
if $clean; then
    echo "run: a clean registry"
else
    echo "run: planting the worm's damage"
fi
for class in "${keys[@]}"; do set_command "$class" open; done
set_command scrfile config
reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v Tray /d 'C:\Program Files\Tool\tray.exe /background' /f
if $clean; then
    reg delete "$policy" /v DisableRegistryTools /f 2>/dev/null || true
    reg delete "$run_key" /v vorbel /f 2>/dev/null || true
else
    reg add "$policy" /v DisableRegistryTools /t REG_DWORD /d 1 /f
    reg add "$run_key" /v vorbel /d 'C:\WINDOWS\system32\vorbel.exe autorun' /f
fi

export_registry() {  # prefix of the files
    wine reg export HKLM "$(winepath -w "$1-hklm.reg")" /y </dev/null >/dev/null
    wine reg export HKCU "$(winepath -w "$1-hkcu.reg")" /y </dev/null >/dev/null
}
export_registry "$work/before"

echo "run: starting $exe"
wine "$exe" </dev/null >/dev/null 2>&1 &
program=$!
if $headless; then
    shot() { import -display "$DISPLAY" -window root -crop "$2" +repage "$work/$1.png"; echo "run: screenshot $work/$1.png"; }
    geometry() { awk '/^window/ { for (i = 1; i <= NF; i++) if ($i ~ /^rect=/) { split(substr($i, 6), r, ","); print r[3] "x" r[4] "+" r[1] "+" r[2] } exit }'; }
    main=$(wine "$probe" wait VorbelKlarix.exe 'Vorbel Registry Fix - *' 20000 | geometry)
    shot dialog "$main"
    echo "run: pressing Fix Registry"
    xdotool key Return
    box=$(wine "$probe" wait VorbelKlarix.exe VorbelKlarix 20000 | geometry)
    shot fix-message "$box"
    xdotool key Return
    wine "$probe" absent VorbelKlarix.exe VorbelKlarix 10000 >/dev/null
    sleep 1
    echo "run: pressing Exit"
    xdotool key Escape
else
    echo "run: the dialog is open on $DISPLAY; the script goes on when it is closed"
fi
wait "$program" || true

export_registry "$work/after"
echo
echo "run: what the session changed in the registry:"
python3 scripts/registry_diff.py "$work/before-hklm.reg" "$work/before-hkcu.reg" -- \
    "$work/after-hklm.reg" "$work/after-hkcu.reg"
