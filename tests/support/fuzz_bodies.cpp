// Fuzz target bodies shared by the fuzzers and the regression tests.
#include "support/fuzz_bodies.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/song_engine.h"

namespace lanterns::test {

namespace {

// A small sound bank of fixed bytes, so that granular samplers read sound at any offset.
const std::string& fuzzSystemDir() {
  static const std::string dir = [] {
    const std::string root = "/tmp/lanterns-fuzz-bank-" + std::to_string(getpid());
    std::filesystem::create_directories(root + "/drivers");
    if (std::FILE* f = std::fopen((root + "/drivers/gm.dls").c_str(), "wb")) {
      uint32_t x = 12345;
      for (int i = 0; i < 65536; ++i) {
        x = x * 1103515245u + 12345u;
        std::fputc(static_cast<int>(x >> 24), f);
      }
      std::fclose(f);
    }
    return root;
  }();
  return dir;
}

}  // namespace

void fuzzImageOnce(const uint8_t* data, size_t size) {
  std::optional<SongImage> image = SongImage::parse(std::vector<uint8_t>(data, data + size), nullptr);
  if (!image || !image->unsupportedDevice().empty()) return;
  SongEngine engine;
  EngineOptions options;
  options.systemDir = fuzzSystemDir();
  options.warnings = false;
  std::string error;
  if (!engine.loadSong(*image, options, &error)) return;
  engine.createBuffers();
  std::vector<float> block(2 * 256);
  std::vector<int16_t> samples(block.size());
  // Rows cut into blocks of up to 256 frames; a row's blocks never span two rows.
  int frames = 0;
  for (int row = 0; row < 8 && frames < 4096; ++row) {
    engine.advanceRow();
    int left = engine.samplesPerRow();
    while (left > 0 && frames < 4096) {
      const int n = std::min(left, 256);
      engine.renderBlock(block.data(), n);
      engine.toInt16(block.data(), samples.data(), 2 * n);
      left -= n;
      frames += n;
    }
  }
}

}  // namespace lanterns::test
