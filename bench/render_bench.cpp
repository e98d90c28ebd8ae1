// Renders an image file and prints seconds of audio per CPU second and the peak memory.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cpu_clock.h"
#include "engine/song_engine.h"
#include "host/system_dir.h"
#include "tools/kbx_commands.h"
#include "tools/song_input.h"

using lanterns::bench::cpuSeconds;

// Load time covers the engine's loadSong, buffers and thread count; render time covers every row's
// render and int16 conversion, both in CPU seconds from cpuSeconds, so the speed is audio seconds
// over render CPU seconds only.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_bench IMAGE [ROWS] [SYSTEM_DIR] [THREADS]\n");
    return 2;
  }
  std::optional<lanterns::kbx::SongInput> input =
      lanterns::kbx::loadSongInput(argv[1], lanterns::kbx::bankUnder(lanterns::defaultSystemDir()));
  if (!input) return 2;
  std::optional<lanterns::SongImage> image = std::move(input->image);
  if (!image) return 2;
  // ROWS is read with strtoul, so text that is not a number gives 0 rows; without ROWS the whole
  // song is rendered.
  const uint32_t rows = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : image->songRows();
  lanterns::EngineOptions options;
  options.systemDir = argc > 3 ? argv[3] : lanterns::defaultSystemDir();

  const double start = cpuSeconds();
  lanterns::SongEngine engine;
  std::string error;
  if (!engine.loadSong(*image, options, &error)) {
    std::fprintf(stderr, "render_bench: %s\n", error.c_str());
    return 2;
  }
  engine.createBuffers(image->maxSamplesPerRow());
  engine.setThreads(argc > 4 ? std::atoi(argv[4]) : 1);
  const double loaded = cpuSeconds();
  // Two values per frame, sized for the longest row, so every row's frames fit; toInt16 takes 2 *
  // n values.
  std::vector<float> block(2 * static_cast<size_t>(image->maxSamplesPerRow()));
  std::vector<int16_t> samples(block.size());
  uint64_t frames = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    engine.advanceRow();
    const int n = engine.samplesPerRow();
    engine.renderBlock(block.data(), n);
    engine.toInt16(block.data(), samples.data(), 2 * n);
    frames += static_cast<uint64_t>(n);
  }
  const double done = cpuSeconds();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // At 44100 frames a second: 441000 frames are 10.0 s of audio.
  const double audio = frames / 44100.0;
  std::printf("image          %s\n", argv[1]);
  std::printf("rows           %u (%.1f s of audio)\n", rows, audio);
  std::printf("load           %.3f s CPU\n", loaded - start);
  std::printf("render         %.3f s CPU\n", done - loaded);
  std::printf("speed          %.2f s of audio per CPU second\n", audio / (done - loaded));
  // ru_maxrss is read as kilobytes here: 204800 prints 200.0 MB.
  std::printf("peak memory    %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
