// The share of one core that real-time playback takes, and its longest pass: the player's stream
// passes, driven by a play cursor that moves 3 ms per pass as the sound card's would, without the
// waits in between.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/cpu_clock.h"
#include "engine/song_engine.h"
#include "host/realtime_player.h"
#include "host/system_dir.h"
#include "host/virtual_audio_output.h"
#include "tools/kbx_commands.h"
#include "tools/song_input.h"

using lanterns::bench::cpuSeconds;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: realtime_load IMAGE [SECONDS (0: the whole song)] [SYSTEM_DIR]\n");
    return 2;
  }
  std::optional<lanterns::kbx::SongInput> input =
      lanterns::kbx::loadSongInput(argv[1], lanterns::kbx::bankUnder(lanterns::defaultSystemDir()));
  if (!input) return 2;
  std::optional<lanterns::SongImage> image = std::move(input->image);
  if (!image) return 2;
  lanterns::EngineOptions options;
  options.systemDir = argc > 3 ? argv[3] : lanterns::defaultSystemDir();
  lanterns::SongEngine engine;
  std::string error;
  if (!engine.loadSong(*image, options, &error)) {
    std::fprintf(stderr, "realtime_load: %s\n", error.c_str());
    return 2;
  }
  engine.createBuffers(image->maxSamplesPerRow());
  engine.setThreads(1);

  // Without a length, the whole song: its rows' frames.
  int64_t songFrames = 0;
  {
    lanterns::SongEngine counter;
    if (!counter.loadSong(*image, options, &error)) return 2;
    for (uint32_t r = 0; r < image->songRows(); ++r) {
      counter.advanceRow();
      songFrames += counter.samplesPerRow();
    }
  }
  // SECONDS of 0 or "" also means the whole song.
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0.0;
  const int64_t target = seconds > 0.0 ? static_cast<int64_t>(seconds * 44100.0) : songFrames;

  lanterns::VirtualAudioOutput output;
  lanterns::RealtimePlayer player(engine, output);
  player.startClock();
  // The sound card moves 3 ms of frames between two passes; the fraction is carried over.
  const double perPass = lanterns::RealtimePlayer::kPollMillis * 44.1;
  double cursor = 0.0;
  int64_t rendered = 0;
  int64_t passes = 0;
  double longestPass = 0.0;
  const double start = cpuSeconds();
  while (rendered < target) {
    cursor += perPass;
    output.setCursor(static_cast<int>(static_cast<int64_t>(cursor) % lanterns::RealtimePlayer::kRingFrames));
    const double passStart = cpuSeconds();
    rendered += player.streamPass();
    longestPass = std::max(longestPass, cpuSeconds() - passStart);
    ++passes;
  }
  const double cpu = cpuSeconds() - start;
  const double audio = rendered / 44100.0;
  std::printf("image          %s\n", argv[1]);
  std::printf("played         %.1f s of audio in %lld passes of about %.0f frames\n", audio,
              static_cast<long long>(passes), perPass);
  std::printf("render         %.3f s CPU\n", cpu);
  std::printf("load           %.2f%% of one core\n", 100.0 * cpu / audio);
  // A pass that renders a row takes that long out of the second the ring holds at least.
  std::printf("longest pass   %.2f ms CPU\n", 1000.0 * longestPass);
  return 0;
}
