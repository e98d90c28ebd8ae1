// Render mode: the song into its WAV file, as fast as the processor allows, with the bar.
#include <cstdio>
#include <cstring>

#include "engine/song_engine.h"
#include "host/console_out.h"
#include "host/interrupt.h"
#include "host/render_bar.h"
#include "host/song_modes.h"
#include "host/wav_render.h"

namespace lanterns {

bool hasRenderSwitch(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], "-render") != nullptr) return true;
  }
  return false;
}

int renderToWav(const SongImage& image, const EngineOptions& options, const std::string& wavName,
                const char* programName) {
  SongEngine engine;
  std::string error;
  if (!engine.loadSong(image, options, &error)) {
    std::fprintf(stderr, "%s: cannot load the song: %s\n", programName, error.c_str());
    return 1;
  }
  engine.createBuffers();
  installInterruptHandler();
  RenderBar bar;
  bool drawn = false;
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
