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
# One target per processor at a time; each one's report is printed when it ends.
run_target() {
  local name=$1 kind=${1#fuzz_}
  mkdir -p "$out/corpus/$kind" "$out/seeds/$kind"
  cp "$top/tests/data/fuzz-$kind"/* "$top/tests/data/fuzz-seeds/$kind"/* "$out/seeds/$kind"/ 2>/dev/null || true
  rm -f "$out/seeds/$kind/README"
  "$out/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$name-" "$out/corpus/$kind" "$out/seeds/$kind" >"$out/$name.log" 2>&1 || true
  { echo "== $name for ${seconds}s"; grep -E 'stat::|Done|ERROR|SUMMARY|crash-|leak-|timeout-' "$out/$name.log" || true; }
}
rm -f "$out/crashes/"*
running=0
for target in $targets; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
if ls "$out/crashes/"* >/dev/null 2>&1; then
  echo "failing inputs found:"; ls "$out/crashes/"*
  exit 1
fi
