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
#include "host/audio_output.h"
#include "host/realtime_player.h"
#include "host/song_modes.h"

namespace lanterns {

namespace {

void showPosition(int64_t t) {
  const int32_t ms = t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
  ConsoleOut("%8d [%02d:%02d]\r", ms, ms / 60000, (ms / 1000) % 60);
}

// Everything real-time playback holds between openSound and closeSound.
struct Sound {
  std::unique_ptr<AudioOutput> output;
  SongEngine engine;
  std::unique_ptr<RealtimePlayer> player;
};

// The device with its silent ring, the engine sample buffer (in the player), then the song and
// its buffers. On a failure `error` says which step failed and why.
bool openSound(Sound& sound, const SongImage& image, const EngineOptions& options, std::string* error) {
  std::string why;
  sound.output = openDefaultAudioOutput(&why);
  if (!sound.output) {
    *error = "cannot open the audio output: " + why;
    return false;
  }
  sound.player = std::make_unique<RealtimePlayer>(sound.engine, *sound.output);
  if (!sound.engine.loadSong(image, options, &why)) {
    *error = "cannot load the song: " + why;
    return false;
  }
  sound.engine.createBuffers();
  return true;
}

// After stopStream: the engine's buffers and devices, the sample buffer, then the device.
void closeSound(Sound& sound) {
  sound.engine.releaseBuffers();
  sound.engine.releaseSong();
  sound.player.reset();
  sound.output.reset();
}

}  // namespace

int playRealtime(const SongImage& image, const EngineOptions& options, const char* programName) {
  Sound sound;
  std::string error;
  if (!openSound(sound, image, options, &error)) {
    std::fprintf(stderr, "%s: %s\n", programName, error.c_str());
    return 1;
  }
  installInterruptHandler();
  RealtimePlayer& player = *sound.player;
  int status = 0;
  {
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
    // The terminal is put back here and by the guard on every other way out.
    escape.restore();
    if (player.playRefused() || player.streamFailed()) {
      std::fprintf(stderr, "\n%s: %s\n", programName, player.playError().c_str());
      status = 1;
    }
  }
  closeSound(sound);
  return status;
}

}  // namespace lanterns
