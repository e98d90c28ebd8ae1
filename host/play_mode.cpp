// Real-time mode: open the output, stream the song, show the position until Escape or a signal.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "engine/song_engine.h"
#include "host/console_out.h"
#include "host/escape_key.h"
#include "host/interrupt.h"
#include "host/portaudio_output.h"
#include "host/realtime_player.h"
#include "host/song_modes.h"

namespace lanterns {

namespace {

void showPosition(int64_t t) {
  const int32_t ms = t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
  ConsoleOut("%8d [%02d:%02d]\r", ms, ms / 60000, (ms / 1000) % 60);
}

}  // namespace

int playRealtime(const SongImage& image, const EngineOptions& options, const char* programName) {
  // openSound: the device and its silent ring first, then the song and its buffers.
  std::string error;
  std::unique_ptr<PortAudioOutput> output = PortAudioOutput::open(&error);
  if (!output) {
    std::fprintf(stderr, "%s: cannot open the audio output: %s\n", programName, error.c_str());
    return 1;
  }
  SongEngine engine;
  if (!engine.loadSong(image, options, &error)) {
    std::fprintf(stderr, "%s: cannot load the song: %s\n", programName, error.c_str());
    return 1;
  }
  engine.createBuffers();

  installInterruptHandler();
  int status = 0;
  {
    RealtimePlayer player(engine, *output);
    EscapeKey escape;
    // On a terminal the line is rewritten every pass; into a file or pipe once a second.
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    int64_t lastSecond = -1;
    player.startStream();
    for (;;) {
      const int64_t t = player.playbackMillis();
      if (terminal || t / 1000 != lastSecond) {
        showPosition(t);
        lastSecond = t / 1000;
      }
      if (escape.pressed() || interruptRequested() || player.streamEnded()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(RealtimePlayer::kPollMillis));
    }
    player.stopStream();
    escape.restore();
    if (player.playRefused()) {
      std::fprintf(stderr, "\n%s: %s\n", programName, player.playError().c_str());
      status = 1;
    }
    // closeSound: the engine's buffers and devices, then the sample buffer (with the player),
    // then the device.
    engine.releaseBuffers();
    engine.releaseSong();
  }
  output.reset();
  return status;
}

}  // namespace lanterns
