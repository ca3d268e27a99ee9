#!/usr/bin/env bash
# Builds a release from the sources, in build folders of its own made afresh:
#
#   dist/VorbelKlarix-VERSION-win32.zip  VorbelKlarix.exe, klarix.exe,
#                                        VorbelKlarix.cmd, README.txt and
#                                        LICENSE.txt
#   dist/klarix_VERSION_amd64.deb        the native klarix for rescue systems
#   dist/SHA256SUMS                      both files' SHA-256, for sha256sum -c
#
#   bash scripts/release.sh [--sign KEY CERT] [--dist DIR] [--work DIR] [--no-setup]
#
# --sign signs both exes with osslsigncode (KEY and CERT in PEM) before they
# are zipped. VERSION is the project's (the top CMakeLists.txt).
#
# The same sources give the same bytes, wherever and whenever they are built:
# every time stamp is SOURCE_DATE_EPOCH (by default the last commit's time),
# the exes carry no link time and no build path, and the archives' entries
# have a fixed order, fixed permissions and that one time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

dist=$root/dist
work=$root/build/release
key="" cert="" setup=1
while [ $# -gt 0 ]; do
    case $1 in
        --sign) [ $# -ge 3 ] || { echo "release.sh: --sign needs KEY and CERT" >&2; exit 2; }
                key=$(realpath "$2"); cert=$(realpath "$3"); shift 3 ;;
        --dist) dist=$(realpath -m "$2"); shift 2 ;;
        --work) work=$(realpath -m "$2"); shift 2 ;;
        --no-setup) setup=0; shift ;;
        *) echo "usage: release.sh [--sign KEY CERT] [--dist DIR] [--work DIR] [--no-setup]" >&2
           exit 2 ;;
    esac
done

[ "$setup" = 1 ] && bash scripts/setup.sh

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if ! SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
        echo "release.sh: not a git checkout; set SOURCE_DATE_EPOCH" >&2
        exit 2
    fi
    if [ -n "$(git -C "$root" status --porcelain 2>/dev/null)" ]; then
        echo "release.sh: note: the tree has changes that are not committed" >&2
    fi
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
jobs=${JOBS:-4}

version=$(sed -n 's/^project(VorbelKlarix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }
zip_name=VorbelKlarix-$version-win32.zip

rm -rf "$work"
mkdir -p "$work" "$dist"

echo "release: Windows programs"
cmake -S "$root" -B "$work/win32" -G Ninja --toolchain "$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$work/win32" --target VorbelKlarix klarix -j "$jobs" >/dev/null

echo "release: native klarix and its package"
# Debian's hardening flags, which lintian looks for.
cmake -S "$root" -B "$work/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS="-fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" >/dev/null
cmake --build "$work/native" --target klarix klarix_package_files -j "$jobs" >/dev/null
(cd "$work/native" && cpack -G DEB -B "$work/deb" >/dev/null)
deb_name=klarix_${version}_$(dpkg --print-architecture).deb
[ -f "$work/deb/$deb_name" ] || { echo "release.sh: CPack made no $deb_name" >&2; exit 1; }

echo "release: the zip"
stage=$work/zip
mkdir -p "$stage"
cp "$work/win32/app/VorbelKlarix.exe" "$work/win32/cli/klarix.exe" app/VorbelKlarix.cmd "$stage/"
# Windows' Notepad of the XP years shows a text file with bare LF ends as
# one line.
sed -e "s/@PROJECT_VERSION@/$version/g" -e 's/$/\r/' packaging/README-windows.txt >"$stage/README.txt"
sed -e 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
if [ -n "$key" ]; then
    for exe in VorbelKlarix.exe klarix.exe; do
        osslsigncode sign -certs "$cert" -key "$key" -n "VorbelKlarix" -h sha256 \
            -time "$SOURCE_DATE_EPOCH" -in "$stage/$exe" -out "$stage/$exe.signed" >/dev/null
        mv "$stage/$exe.signed" "$stage/$exe"
    done
fi
chmod 644 "$stage"/*
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
rm -f "$dist/$zip_name" "$dist/$deb_name" "$dist/SHA256SUMS"
# -X: no extra fields (owner, times beyond the DOS one); entries in this order.
(cd "$stage" && zip -X -9 -q "$dist/$zip_name" VorbelKlarix.exe klarix.exe VorbelKlarix.cmd README.txt LICENSE.txt)
cp "$work/deb/$deb_name" "$dist/"
(cd "$dist" && sha256sum "$zip_name" "$deb_name" >SHA256SUMS)

echo "release: $dist"
(cd "$dist" && ls -l "$zip_name" "$deb_name" SHA256SUMS | awk '{print "  " $5 "  " $9}')
