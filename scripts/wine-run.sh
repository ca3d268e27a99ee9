#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix; ctest uses it as
# the cross-compiling emulator.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
klarix_wine_prefix
exec wine "$@"
