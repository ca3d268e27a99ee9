#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian machine.
# Idempotent: packages already present are left as they are.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-dev clang-tidy cppcheck clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # MinGW-w64 in its win32 thread model: the programs need no threads, and
  # its runtime imports nothing that Windows XP lacks (cmake/mingw-i686.cmake).
  g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686
  wine wine32:i386 xvfb xdotool x11-apps imagemagick
  nlohmann-json3-dev python3 python3-jsonschema
  libhivex-dev libhivex-bin chntpw
  # The offline file tests: an NTFS image mounted through FUSE, POSIX ACLs
  # and extended attributes set and read back.
  ntfs-3g fuse3 acl attr
  # libregf: the second independent reader of every hive a test writes (its C
  # library, in process; libbfio-dev for its header).
  libregf-dev libbfio-dev
  time strace
  # The 64-bit Wine lane (the 32-bit program under WOW64).
  wine64
  # Release: packaging, signing and the playbook's checks.
  lintian osslsigncode ansible ansible-lint zip unzip dpkg-dev
  # Wine's own fonts, MS Sans Serif among them: without them the dialogs are
  # drawn in a wider substitute and their texts do not fit.
  fonts-wine
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
# Another install on the machine (an unattended upgrade, a second checkout's
# set-up) holds dpkg's lock for a while: wait for it rather than fail.
apt_wait=(-o DPkg::Lock::Timeout=900)
$SUDO apt-get "${apt_wait[@]}" update -qq
$SUDO apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
