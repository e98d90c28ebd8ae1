#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix and runs the installed programs
# from another folder: they must find the moved sound bank beside them and render the same bytes
# as the build tree's programs.
# usage: check_install.sh CMAKE BUILD_DIR SOURCE_DIR [SONG_SHA256]
#   with SONG_SHA256, also renders the whole compo edit with the installed lanterns-edit -render
#   and compares it with that pinned hash.
set -euo pipefail
cmake=$1 build=$2 source=$3 song_hash=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$cmake" --install "$build" --prefix "$dir/first" >/dev/null
mv "$dir/first" "$dir/moved"
prefix=$dir/moved
mkdir "$dir/elsewhere"
cd "$dir/elsewhere"
fail=0

for f in bin/kbx bin/lanterns-edit bin/lanterns-full share/lanterns/drivers/gm.dls \
         share/lanterns/drivers/gm.dls.license.txt share/doc/lanterns/songs.md share/doc/lanterns/README.md; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done

# The moved program names the bank beside it, not the build tree's.
expected="sound bank: $prefix/share/lanterns/drivers/gm.dls"
if ! "$prefix/bin/kbx" --version | grep -qxF "$expected"; then
  echo "installed kbx does not use its own bank: $("$prefix/bin/kbx" --version | tail -1)"
  fail=1
fi

# The example song opens on a granular choir: compiled against the installed bank's wave names
# and rendered with its waves, it must give the build tree's bytes.
"$prefix/bin/kbx" render "$prefix/share/doc/lanterns/examples/example.toml" --rows 96 -o installed.wav
"$build/kbx" render "$source/songs/examples/example.toml" --rows 96 -o built.wav
if ! cmp -s installed.wav built.wav; then
  echo "the installed kbx renders the example differently from the build tree's"
  fail=1
fi

if [ -n "$song_hash" ]; then
  "$prefix/bin/lanterns-edit" -render >/dev/null
  hash=$(sha256sum "morvik_-_paper_lanterns_(compo_edit).wav" | cut -d' ' -f1)
  if [ "$hash" != "$song_hash" ]; then
    echo "the installed lanterns-edit renders SHA-256 $hash, pinned $song_hash"
    fail=1
  fi
fi
[ "$fail" = 0 ] && echo "installed, moved and rendered the same bytes"
exit "$fail"
