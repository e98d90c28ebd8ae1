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
export LANTERNS_TEST_SINK=lanterns_test_sink
started_server=""
sink_module=""
cleanup() {
  if [ -n "$sink_module" ]; then pactl unload-module "$sink_module" >/dev/null 2>&1 || true; fi
  if [ -n "$started_server" ]; then pulseaudio --kill >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
if pactl info >/dev/null 2>&1; then
  sink_module=$(pactl load-module module-null-sink sink_name="$LANTERNS_TEST_SINK" 2>/dev/null || true)
elif pulseaudio --daemonize=yes --exit-idle-time=-1 -n \
    --load="module-null-sink sink_name=$LANTERNS_TEST_SINK" --load=module-native-protocol-unix \
    >/dev/null 2>&1; then
  started_server=1
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi

ctest --test-dir "$top/build" --output-on-failure -j"$(nproc)"
