#!/usr/bin/env bash
# The release's checks (part of scripts/test.sh, after the win32 build):
#
# - reproducible: the sources, copied into two folders of different names,
#   are released one after the other (so at different times); the exes, the
#   zip, the deb and SHA256SUMS must be byte for byte the same;
# - the zip holds the five files, README.txt with CRLF ends; the deb holds
#   klarix, its manual and its documents, depends on libhivex0, and lintian
#   reports no error or warning; SHA256SUMS checks with sha256sum -c;
# - signed: a throwaway self-signed certificate signs both exes through
#   release.sh --sign; osslsigncode verify accepts both, the PE checks pass
#   on them, and under Wine klarix.exe answers and VorbelKlarix.exe shows
#   its dialog;
# - the fleet guide's Ansible playbook passes ansible-playbook's syntax
#   check and ansible-lint, and the guide shows the file's tasks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=$root/build/test-release
rm -rf "$work"
mkdir -p "$work"
fail() { echo "test-release: FAILED: $*" >&2; exit 1; }
step() { printf 'test-release: %s\n' "$*"; }

# The copies have no git history; both take the last commit's time.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

version=$(sed -n 's/^project(VorbelKlarix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip_name=VorbelKlarix-$version-win32.zip
deb_name=klarix_${version}_$(dpkg --print-architecture).deb

copy_sources() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf - | tar -xf - -C "$1"
}

step "two releases in two folders"
copy_sources "$work/one/VorbelKlarix"
copy_sources "$work/two/another name/src"
for tree in "$work/one/VorbelKlarix" "$work/two/another name/src"; do
    bash "$tree/scripts/release.sh" --no-setup >/dev/null
    sleep 2  # the second build a DOS time step later than the first
done
one=$work/one/VorbelKlarix
two="$work/two/another name/src"
for file in dist/"$zip_name" dist/"$deb_name" dist/SHA256SUMS \
            build/release/win32/app/VorbelKlarix.exe build/release/win32/cli/klarix.exe; do
    cmp "$one/$file" "$two/$file" || fail "$file differs between the two builds"
done
step "the two builds are byte for byte the same"

step "contents of the zip and the deb"
dist=$one/dist
listing=$(unzip -Z1 "$dist/$zip_name")
[ "$listing" = "$(printf 'VorbelKlarix.exe\nklarix.exe\nVorbelKlarix.cmd\nREADME.txt\nLICENSE.txt')" ] ||
    fail "the zip holds: $listing"
unzip -p "$dist/$zip_name" README.txt >"$work/README.txt"
if grep -q $'[^\r]$' "$work/README.txt" || grep -q '@PROJECT_VERSION@' "$work/README.txt"; then
    fail "README.txt: a line without CRLF, or a version left unfilled"
fi
grep -q "VorbelKlarix $version" "$work/README.txt" || fail "README.txt names no version"
unzip -p "$dist/$zip_name" VorbelKlarix.exe | cmp - "$one/build/release/win32/app/VorbelKlarix.exe" ||
    fail "the zip's VorbelKlarix.exe is not the one built"
contents=$(dpkg-deb -c "$dist/$deb_name" | awk '{print $6}')
for path in ./usr/bin/klarix ./usr/share/man/man1/klarix.1.gz \
            ./usr/share/doc/klarix/copyright ./usr/share/doc/klarix/changelog.gz; do
    grep -qx "$path" <<<"$contents" || fail "the deb lacks $path"
done
dpkg-deb -f "$dist/$deb_name" Depends | grep -q 'libhivex0' || fail "the deb does not depend on libhivex0"
lintian --fail-on error,warning "$dist/$deb_name" || fail "lintian on $deb_name"
mkdir -p "$work/deb"
dpkg-deb -x "$dist/$deb_name" "$work/deb"
"$work/deb/usr/bin/klarix" --version | grep -qx "klarix $version" || fail "the packaged klarix's version"
man --warnings -l "$work/deb/usr/share/man/man1/klarix.1.gz" 2>&1 >/dev/null | grep . &&
    fail "man finds faults in klarix.1"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"

step "signed release"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=VorbelKlarix test signer" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
bash "$one/scripts/release.sh" --no-setup --sign "$work/key.pem" "$work/cert.pem" \
    --dist "$work/signed" --work "$one/build/release-signed" >/dev/null
mkdir -p "$work/signed/unzipped"
unzip -q "$work/signed/$zip_name" -d "$work/signed/unzipped"
signed=$work/signed/unzipped
for exe in VorbelKlarix.exe klarix.exe; do
    osslsigncode verify -CAfile "$work/cert.pem" -in "$signed/$exe" >"$work/verify-$exe.txt" 2>&1 ||
        { cat "$work/verify-$exe.txt"; fail "osslsigncode verify $exe"; }
    cmp -s "$signed/$exe" "$one/build/release/win32/${exe%.exe}.exe" 2>/dev/null &&
        fail "$exe was not signed"
done
python3 tests/pe/check_pe.py "$signed/VorbelKlarix.exe" "$signed/klarix.exe" || fail "PE checks on the signed exes"

# A prefix of its own, whose Wine services start with the display already
# there: started without one, they would keep every later window off it.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 display_number <&"$display_fd"
export DISPLAY=":$display_number"
export KLARIX_WINEPREFIX="$root/build/release-prefix"
source scripts/wine-env.sh
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
klarix_wine_prefix
[ "$(wine "$signed/klarix.exe" --version </dev/null | tr -d '\r')" = "klarix $version" ] ||
    fail "the signed klarix.exe under Wine"
# launch_timer fails unless the program's window shows; it then closes it.
wine build/win32/bench/startup/launch_timer.exe 1 \
    "$(winepath -w "$signed/VorbelKlarix.exe")" </dev/null >/dev/null ||
    fail "the signed VorbelKlarix.exe showed no dialog under Wine"
step "signed exes verify, pass the PE checks and start under Wine"

step "the Ansible playbook"
(cd docs/ansible && ansible-playbook -i localhost, --syntax-check klarix.yml >/dev/null) ||
    fail "ansible-playbook --syntax-check"
(cd docs/ansible && ansible-lint --offline -q klarix.yml) || fail "ansible-lint"
python3 - <<'PY' || fail "docs/fleet.md does not show docs/ansible/klarix.yml's tasks"
import sys
guide = open("docs/fleet.md").read()
block = guide.split("## Ansible", 1)[1].split("```yaml\n", 1)[1].split("```", 1)[0]
playbook = open("docs/ansible/klarix.yml").read()
sys.exit(0 if playbook.endswith(block) else 1)
PY
step "all passed"
