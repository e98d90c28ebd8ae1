#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)"

# The playback test plays into a silent sink of a PulseAudio server and records its monitor: a
# null sink added to the machine's own server, or a server started here for the tests alone.
# Either is removed again at the end.
source "$top/scripts/test-sink.sh"
trap test_sink_remove EXIT
test_sink_add

ctest --test-dir "$top/build" --output-on-failure -j"$(nproc)"
