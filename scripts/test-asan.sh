#!/usr/bin/env bash
# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang): the fault-injection, walk and fuzz-corpus tests included.
set -euo pipefail
cd "$(dirname "$0")/.."
printf '\n==== %s\n' "native-asan: configure, build, test (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan
ctest --preset native-asan
