#!/usr/bin/env bash
# Installs what the build needs, builds, and runs lanterns-edit with the given arguments
# (none: play through the sound card; -render: write the WAV file into the current folder).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target lanterns-edit
exec "$top/build/lanterns-edit" "$@"
