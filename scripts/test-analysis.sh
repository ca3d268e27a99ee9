#!/usr/bin/env bash
# Static analysis of the project's own C++ (not GoogleTest, not the system's):
# clang-tidy with the checks in .clang-tidy, and cppcheck with the
# suppressions in scripts/cppcheck-suppressions.txt. Both fail on any finding.
#
# The portable code is analysed as the native build compiles it. The files
# only the Windows build compiles (the Win32 registry backend, the programs,
# the Windows-only tests) are analysed with the win32 build's compile commands
# and clang targeting MinGW, with the MinGW C++ headers named explicitly since
# clang does not find GCC's "12-win32" directory by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
printf '\n==== %s\n' "analysis: clang-tidy and cppcheck"
jobs=$(nproc)

# Compile commands for both builds (configuring alone writes them).
cmake --preset native >/dev/null
cmake --preset win32 >/dev/null

# The C++ files of the project in a compile database, one a line: own files
# only, and for the win32 database only those the native build does not have.
project_files() {
    python3 - "$root" "$@" <<'PY'
import json, os, sys
root, database = sys.argv[1], sys.argv[2]
skip = set()
for other in sys.argv[3:]:
    skip |= {e["file"] for e in json.load(open(other))}
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    own = path.startswith(root + "/") and not path.startswith(root + "/build/")
    if own and path.endswith(".cpp") and entry["file"] not in skip:
        print(path)
PY
}
native_files=$(project_files build/native/compile_commands.json | sort -u)
win32_files=$(project_files build/win32/compile_commands.json build/native/compile_commands.json |
    sort -u)

gcc_dir=$(dirname "$(i686-w64-mingw32-g++-win32 -print-libgcc-file-name)")
mingw_args=(-extra-arg=--target=i686-w64-mingw32 -extra-arg=-nostdinc++)
for dir in "$gcc_dir/include/c++" "$gcc_dir/include/c++/i686-w64-mingw32" \
    "$gcc_dir/include/c++/backward"; do
    mingw_args+=("-extra-arg=-isystem$dir")
done

echo "analysis: clang-tidy on $(echo "$native_files" | wc -l) native and" \
    "$(echo "$win32_files" | wc -l) Windows-only files"
# run-clang-tidy takes the files as regular expressions over their paths.
as_patterns() { sed 's/[.+]/\\&/g; s/.*/^&$/'; }
run-clang-tidy -quiet -p build/native -j "$jobs" $(echo "$native_files" | as_patterns) \
    > build/clang-tidy-native.log 2>&1 || { grep -E "error|warning" build/clang-tidy-native.log; exit 1; }
run-clang-tidy -quiet -p build/win32 -j "$jobs" "${mingw_args[@]}" \
    $(echo "$win32_files" | as_patterns) \
    > build/clang-tidy-win32.log 2>&1 || { grep -E "error|warning" build/clang-tidy-win32.log; exit 1; }

echo "analysis: cppcheck"
cppcheck_args=(--enable=warning,performance,portability,style --std=c++20 --inline-suppr -q
    --error-exitcode=1 -j "$jobs" --suppressions-list=scripts/cppcheck-suppressions.txt
    --template='{file}:{line}: {severity} [{id}] {message}')
cppcheck "${cppcheck_args[@]}" --project=build/native/compile_commands.json \
    --library=googletest -i /usr
# The Windows-only files, with the Windows API described by cppcheck's own
# library instead of MinGW's headers.
# shellcheck disable=SC2086
cppcheck "${cppcheck_args[@]}" --library=googletest --library=windows --platform=win32A \
    -D_WIN32 -DWIN32 -I repair -I backends/win32 -I tests/support -I res -I app -I app/framework $win32_files
echo "analysis: clean"
