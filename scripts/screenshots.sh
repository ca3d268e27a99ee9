#!/usr/bin/env bash
# Copies the screenshots the GUI tests took (main dialog, About box, the two
# Fix messages) into docs/ for the README. Runs the GUI tests first when the
# build tree has none yet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

shots=build/win32/tests/gui/screenshots
names=(main-dialog about-box fix-restored fix-already-correct fix-incomplete)
if [ ! -f "$shots/main-dialog.png" ]; then
    cmake --preset win32 >/dev/null
    cmake --build --preset win32
    bash scripts/test-gui.sh
fi
mkdir -p docs
for name in "${names[@]}"; do
    cp "$shots/$name.png" "docs/$name.png"
    echo "docs/$name.png"
done
