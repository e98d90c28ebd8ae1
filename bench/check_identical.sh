#!/usr/bin/env bash
# Byte guard: renders a corpus of images with the current build and compares the WAVs' SHA-256
# with the hashes that the baseline build recorded. Any difference is a fault of the current tree.
#
#   bench/check_identical.sh --record [--tests]   collect the corpus, render it with the baseline
#   bench/check_identical.sh [--threads N]        render it with build/kbx and compare
# BASELINE_KBX names an already built baseline kbx; BUILD another build folder than build/;
# KEEP_IMAGES=1 records the hashes of the corpus already collected.
#
# The corpus (build/guard/images): the song-like bench image, the song images in build/songs, the
# song sources under songs/ compiled by kbx build, and
# with --tests every image the test suite builds (the tests run with LANTERNS_TEST_IMAGES set).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$repo/build}"
guard="$build/guard"
images="$guard/images"
hashes="$guard/baseline.sha256"
system="$build/system"
record=0
tests=0
threads=()
while [ $# -gt 0 ]; do
  case "$1" in
    --record) record=1 ;;
    --tests) tests=1 ;;
    --threads) threads=(--threads "$2"); shift ;;
    *) echo "usage: $0 [--record [--tests]] [--threads N]" >&2; exit 2 ;;
  esac
  shift
done

render_all() {  # KBX OUT_FILE [extra args]: one "hash name" line per image
  local kbx="$1" out="$2"; shift 2
  local tmp; tmp="$(mktemp -d)"
  : > "$out"
  for img in "$images"/*.kbx; do
    local name; name="$(basename "$img" .kbx)"
    if "$kbx" render "$img" -o "$tmp/out.wav" --system-dir "$system" "$@" >/dev/null 2>"$tmp/err"; then
      echo "$(sha256sum < "$tmp/out.wav" | cut -d' ' -f1) $name" >> "$out"
    else
      echo "refused $name" >> "$out"
    fi
    rm -f "$tmp/out.wav"
  done
  rm -rf "$tmp"
}

if [ "$record" = 1 ]; then
  if [ "${KEEP_IMAGES:-0}" = 1 ]; then render_all "${BASELINE_KBX:-$("$repo/bench/baseline_build.sh")}" "$hashes"; exit 0; fi
  rm -rf "$images"
  mkdir -p "$images"
  cmake --build "$build" -j2 --target make_bench_song sound_bank lanterns-edit lanterns-full >/dev/null
  "$build/bench/make_bench_song" "$images/bench-song.kbx" "$system/drivers/gm.dls" 400
  for s in "$build"/songs/*.kbx; do [ -e "$s" ] && cp "$s" "$images/song-$(basename "$s")"; done
  for s in "$repo"/songs/*.toml "$repo"/songs/examples/*.toml; do
    # Files that only hold shared devices for the songs to include are not songs themselves.
    grep -q '^\[song\]' "$s" || continue
    "$build/kbx" build "$s" -o "$images/source-$(basename "$s" .toml).kbx" >/dev/null
  done
  if [ "$tests" = 1 ]; then
    cmake --build "$build" -j2 >/dev/null
    LANTERNS_TEST_IMAGES="$images" ctest --test-dir "$build" -j2 -LE song -E 'Playback|playback' >/dev/null || true
  fi
  base_kbx="${BASELINE_KBX:-$("$repo/bench/baseline_build.sh")}"
  render_all "$base_kbx" "$hashes"
  echo "recorded $(wc -l < "$hashes") hashes in $hashes"
  exit 0
fi

[ -f "$hashes" ] || { echo "no baseline hashes: run $0 --record first" >&2; exit 2; }
cmake --build "$build" -j2 --target kbx >/dev/null
render_all "$build/kbx" "$guard/current.sha256" "${threads[@]}"
if diff <(sort -k2 "$hashes") <(sort -k2 "$guard/current.sha256") > "$guard/diff.txt"; then
  echo "identical: $(wc -l < "$hashes") renders match the baseline byte for byte"
else
  echo "DIFFERENT renders:"
  cat "$guard/diff.txt"
  exit 1
fi
