# Sourced by the test scripts: the silent sink that the playback tests play into, added to the
# machine's PulseAudio server, or to a server started for the tests alone; test_sink_remove takes
# away whichever it was.
export LANTERNS_TEST_SINK=lanterns_test_sink
test_sink_started_server=""
test_sink_module=""
test_sink_add() {
  if pactl info >/dev/null 2>&1; then
    test_sink_module=$(pactl load-module module-null-sink sink_name="$LANTERNS_TEST_SINK" 2>/dev/null || true)
  elif pulseaudio --daemonize=yes --exit-idle-time=-1 -n \
      --load="module-null-sink sink_name=$LANTERNS_TEST_SINK" --load=module-native-protocol-unix \
      >/dev/null 2>&1; then
    test_sink_started_server=1
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  fi
}
test_sink_remove() {
  if [ -n "$test_sink_module" ]; then pactl unload-module "$test_sink_module" >/dev/null 2>&1 || true; fi
  if [ -n "$test_sink_started_server" ]; then pulseaudio --kill >/dev/null 2>&1 || true; fi
}
