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
if [ ! -e "$src/.git" ]; then
  git -C "$repo" worktree add --detach "$src" "$tag" >&2
else
  git -C "$src" checkout --detach -q "$tag" >&2
fi
cmake -S "$src" -B "$bin" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLANTERNS_BENCH=OFF >&2
cmake --build "$bin" -j2 --target kbx >&2
echo "$bin/kbx"
