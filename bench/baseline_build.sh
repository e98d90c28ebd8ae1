#!/usr/bin/env bash
# Builds kbx of the tagged baseline (default perf-baseline) in its own source tree and build folder,
# and prints the path of that kbx. Usage: bench/baseline_build.sh [TAG] [WORK_DIR]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
tag="${1:-perf-baseline}"
work="${2:-$repo/build/baseline}"
src="$work/src"
bin="$work/build"
mkdir -p "$work"
# The tag's files alone (no worktree of the repository): unpacked again when the tag moves.
# A clone that lost its tags still finds the first complete version by its commit.
if [ "$tag" = perf-baseline ] && ! git -C "$repo" rev-parse -q --verify "$tag^{commit}" >/dev/null; then
  tag=a820d33
fi
commit="$(git -C "$repo" rev-parse "$tag^{commit}")"
if [ "$(cat "$work/commit" 2>/dev/null)" != "$commit" ]; then
  rm -rf "$src" "$bin"
  mkdir -p "$src"
  git -C "$repo" archive "$commit" | tar -x -C "$src"
  echo "$commit" > "$work/commit"
fi
# Built as main is, without straight-line vectorisation, which drops float roundings of doubles
# stored side by side: otherwise the baseline's bytes would differ where the compiler erred.
cmake -S "$src" -B "$bin" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLANTERNS_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fno-tree-slp-vectorize >&2
cmake --build "$bin" -j2 --target kbx >&2
echo "$bin/kbx"
