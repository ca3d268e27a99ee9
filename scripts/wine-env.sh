# Sourced by the scripts that run Windows programs: a Wine prefix of the
# project's own (never ~/.wine), quiet, with no Mono or Gecko installers.
# KLARIX_WINE64=1 selects the 64-bit prefix instead, where the 32-bit
# programs run under WOW64 as on 64-bit Windows (Debian's wine starts the
# 64-bit loader for a win64 prefix itself).
_klarix_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "${KLARIX_WINE64:-}" = 1 ]; then
    export WINEPREFIX="${KLARIX_WINEPREFIX64:-$_klarix_root/build/wineprefix64}"
    export WINEARCH=win64
else
    export WINEPREFIX="${KLARIX_WINEPREFIX:-$_klarix_root/build/wineprefix}"
    export WINEARCH=win32
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Creates the prefix on first use; wineboot finishes before it returns.
klarix_wine_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
    fi
    # A prefix sees Wine's own fonts (Debian's fonts-wine) only in its Fonts
    # folder. Without their MS Sans Serif the dialogs are drawn in a wider
    # substitute, and their texts no longer fit their controls.
    local fonts="$WINEPREFIX/drive_c/windows/Fonts"
    if [ -d /usr/share/wine/fonts ] && [ ! -e "$fonts/sserife.fon" ]; then
        mkdir -p "$fonts"
        cp /usr/share/wine/fonts/* "$fonts/"
    fi
}

# Starts Wine's background services with their output on /dev/null. Started
# by the first program of a test instead, they would inherit its output pipe,
# and ctest would wait for them to close it for as long as the server lives.
klarix_wine_warm_up() {
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# When the sourcing script ends, however it ends: stops the server of this
# prefix (never another one) and the private Xvfb whose process id the script
# put in klarix_xvfb_pid, if it started one. Call it before starting either.
klarix_xvfb_pid=""
klarix_stop_at_exit() {
    trap 'wineserver -k 2>/dev/null || true
          if [ -n "$klarix_xvfb_pid" ]; then kill "$klarix_xvfb_pid" 2>/dev/null || true; fi' EXIT
}
