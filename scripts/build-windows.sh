#!/usr/bin/env bash
# Cross-builds kbx.exe, lanterns-edit.exe and lanterns-full.exe for 64-bit Windows into
# build-win/, with the sound bank beside them in build-win/system/drivers/gm.dls. The bank and the
# song images are made by a native build's kbx (build/, made here when missing), which writes the
# same bytes. Copy the three programs and the system folder to a Windows machine to run them.
#
#   scripts/build-windows.sh [--tests]    --tests builds the unit tests too
# BUILD names another native build folder than build/, WIN_BUILD another than build-win/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native="${BUILD:-$top/build}"
win="${WIN_BUILD:-$top/build-win}"
tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON

"$top/scripts/install-deps.sh"
"$top/scripts/install-deps-windows.sh"

jobs=$(nproc)
if [ ! -x "$native/kbx" ] || [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" -j"$jobs" --target kbx

cmake -S "$top" -B "$win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
  -DLANTERNS_HOST_KBX="$native/kbx" -DBUILD_TESTING="$tests" >/dev/null
targets=(kbx lanterns-edit lanterns-full sound_bank)
cmake --build "$win" -j"$jobs" --target "${targets[@]}"
if [ "$tests" = ON ]; then cmake --build "$win" -j"$jobs"; fi
echo "Windows programs: $win/kbx.exe $win/lanterns-edit.exe $win/lanterns-full.exe, bank: $win/system/drivers/gm.dls"
