#!/usr/bin/env bash
# Builds the Debian package of a built tree into a temporary folder and checks what it holds;
# lintian, where it is installed, must find no errors.
# usage: check_package.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(cd "$build" && "$cpack" -G DEB -B "$dir" >/dev/null)
deb=$(ls "$dir"/lanterns_*.deb)
fail=0
listing=$(dpkg-deb -c "$deb")
for f in usr/bin/kbx usr/bin/lanterns-edit usr/bin/lanterns-full usr/share/lanterns/drivers/gm.dls \
         usr/share/lanterns/drivers/gm.dls.license.txt usr/share/doc/lanterns/copyright \
         usr/share/doc/lanterns/songs.md usr/share/man/man1/kbx.1.gz; do
  grep -q " \./$f\$" <<<"$listing" || { echo "not in the package: $f"; fail=1; }
done
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail=1
fi
[ "$fail" = 0 ] && echo "$(basename "$deb") holds the programs, the bank and the guides"
exit "$fail"
