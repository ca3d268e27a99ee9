#!/usr/bin/env bash
# The GUI tests on an X server of their own: the real VorbelKlarix.exe under
# Wine, driven with real keys and clicks. Expects the win32 build to exist.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Xvfb picks a free display itself and says which.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
read -r -t 30 display <&"$display_fd"
export KLARIX_GUI_DISPLAY=":$display"
echo "test-gui: Xvfb on $KLARIX_GUI_DISPLAY"

ctest --preset win32 -L gui
