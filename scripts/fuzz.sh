#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (default 60 s).
# Seeds are the images the test suite builds and tests/data/fuzz-seeds/<target>/; a crash fails the
# script and leaves its input in build-fuzz/crashes/ (copy it to tests/data/fuzz-<target>/ to keep
# it as a regression case).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out="$top/build-fuzz"
cmake -S "$top" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DLANTERNS_FUZZ=ON -DBUILD_TESTING=ON -DLANTERNS_BENCH=OFF >/dev/null
# The fuzz targets, and the tests whose images seed the image target: nothing else is needed.
targets=$(cd "$top/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
cmake --build "$out" -j"$(nproc)" --target $targets test_song_image test_engine test_kbx kbx
seeds="$out/seeds/image"
rm -rf "$seeds" && mkdir -p "$seeds" "$out/corpus/image" "$out/crashes"
LANTERNS_TEST_IMAGES="$seeds" ctest --test-dir "$out" -j"$(nproc)" -R 'SongImage|Engine|Kbx' >/dev/null || true
for target in "$out"/fuzz/fuzz_*; do
  name=$(basename "$target")
  kind=${name#fuzz_}
  mkdir -p "$out/corpus/$kind" "$out/seeds/$kind"
  cp "$top/tests/data/fuzz-$kind"/* "$top/tests/data/fuzz-seeds/$kind"/* "$out/seeds/$kind"/ 2>/dev/null || true
  rm -f "$out/seeds/$kind/README"
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$name-" "$out/corpus/$kind" "$out/seeds/$kind" 2>&1 |
    grep -E 'stat::|Done|ERROR|SUMMARY|crash-|leak-|timeout-' || true
  if ls "$out/crashes/$name-"* >/dev/null 2>&1; then
    echo "$name found failing inputs:"; ls "$out/crashes/$name-"*
    exit 1
  fi
done
