// Render mode: the song into its WAV file, as fast as the processor allows, with the bar.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/song_engine.h"
#include "host/console_out.h"
#include "host/interrupt.h"
#include "host/render_bar.h"
#include "host/song_modes.h"
#include "host/wav_render.h"

namespace lanterns {

// Matches "-render" anywhere inside an argument, so "--prerender" also turns render mode on.
bool hasRenderSwitch(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], "-render") != nullptr) return true;
  }
  return false;
}

bool hasArgument(int argc, const char* const* argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

// Only the first "--threads" argument counts; a bare "--threads" at the end reads the empty string
// and gives -1.
int threadsSwitch(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (std::strcmp(argv[i], "--threads") == 0) {
      value = i + 1 < argc ? argv[i + 1] : "";
    } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      value = argv[i] + 10;
    } else {
      continue;
    }
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // end != value rejects an empty number and *end == 0 rejects trailing text: "--threads=8"
    // gives 8, while "--threads=8x" and "--threads=0" give -1.
    return end != value && *end == 0 && n >= 1 && n <= 64 ? static_cast<int>(n) : -1;
  }
  return 0;
}

int renderToWav(const SongImage& image, const EngineOptions& options, const std::string& wavName,
                const char* programName, int threads) {
  SongEngine engine;
  std::string error;
  if (!engine.loadSong(image, options, &error)) {
    std::fprintf(stderr, "%s: cannot load the song: %s\n", programName, error.c_str());
    return 1;
  }
  // Buffers are sized for the song's longest row, the same bound handed to renderSongToWav below.
  engine.createBuffers(image.maxSamplesPerRow());
  // Any count below 1 falls back to every core.
  engine.setThreads(threads > 0 ? threads : allCores());
  installInterruptHandler();
  RenderBar bar;
  bool drawn = false;
  // drawn is set on every progress call, even one that prints nothing, so a later error message
  // starts on a fresh line after the bar.
  const RowProgress progress = [&](uint32_t done, uint32_t total) {
    const std::string text = bar.advance(done, total);
    if (!text.empty()) ConsoleOut("%s", text.c_str());
    drawn = true;
  };
  if (!renderSongToWav(engine, image.maxSamplesPerRow(), image.songRows(), wavName, progress, &error)) {
    std::fprintf(stderr, "%s%s: %s\n", drawn ? "\n" : "", programName, error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace lanterns
