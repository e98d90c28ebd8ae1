#!/usr/bin/env bash
# The Windows build under Wine: cross-builds the programs and the unit tests (scripts/build-windows.sh),
# runs the tests with Wine as CMake's cross-compiling emulator (tests labelled "linux" are not built
# there), then renders the stored songs with kbx.exe and with the song programs themselves, on 1 and
# 2 threads, and compares every WAV byte for byte with the Linux build's render; last, the edit's
# program plays under Wine through Wine's PulseAudio driver into a silent sink whose recording
# must equal the render (the Linux playback test, given LANTERNS_WINE_BUILD), and Ctrl-C stops it.
# BUILD names the native build folder (default build/), WIN_BUILD the Windows one (build-win/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native="${BUILD:-$top/build}"
win="${WIN_BUILD:-$top/build-win}"
start=$(date +%s)

"$top/scripts/build-windows.sh" --tests
cmake --build "$native" -j"$(nproc)" --target kbx lanterns-edit lanterns-full sound_bank test_playback_audio >/dev/null
export WINEPREFIX="$win/wineprefix"
run="$top/scripts/wine-run.sh"

echo "== unit tests under Wine"
ctest --test-dir "$win" --output-on-failure -j"$(nproc)"

echo "== renders: Windows against Linux"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
compare() {  # NAME LINUX_WAV WINDOWS_WAV
  local a b
  a=$(sha256sum < "$2" | cut -d' ' -f1)
  b=$(sha256sum < "$3" | cut -d' ' -f1)
  if [ "$a" = "$b" ]; then
    echo "same bytes: $1 ($a)"
  else
    echo "DIFFERENT: $1 (Linux $a, Windows $b)"
    failed=1
  fi
}
for variant in edit full; do
  image="$native/songs/lanterns-$variant.kbx"
  "$native/kbx" render "$image" -o "$work/linux-$variant.wav" --system-dir "$native/system" >/dev/null 2>&1
  for threads in 1 2; do
    "$run" "$win/kbx.exe" render "$image" -o "$work/win.wav" --system-dir "$win/system" --threads "$threads" \
      >/dev/null 2>&1
    compare "kbx.exe render lanterns-$variant, $threads thread(s)" "$work/linux-$variant.wav" "$work/win.wav"
  done
  # The song program itself, with its own image and the bank beside it, into its fixed file name.
  mkdir -p "$work/run-$variant"
  (cd "$work/run-$variant" && "$run" "$win/lanterns-$variant.exe" -render --threads 2 >/dev/null 2>&1)
  wav=$(ls "$work/run-$variant"/*.wav 2>/dev/null | head -1)
  if [ -n "$wav" ]; then
    compare "lanterns-$variant.exe -render" "$work/linux-$variant.wav" "$wav"
  else
    echo "DIFFERENT: lanterns-$variant.exe -render wrote no WAV file"
    failed=1
  fi
done
echo "== playback under Wine"
source "$(dirname "$0")/test-sink.sh"
trap 'rm -rf "$work"; test_sink_remove' EXIT
test_sink_add
if ! (cd "$native" && LANTERNS_WINE_BUILD="$win" tests/test_playback_audio --gtest_filter='*UnderWine*'); then
  failed=1
fi
echo "Windows tests took $(( $(date +%s) - start )) s"
exit "$failed"
