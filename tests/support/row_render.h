// A song's first rows as the WAV renderer makes them, for comparing what players wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/song_engine.h"

namespace lanterns::test {

// Rows 0 .. rows - 1, 16-bit interleaved: every row one block, or with `rowCut` cut into blocks
// of that many frames, as a writer following a sound card's cursor would cut it.
inline std::vector<int16_t> renderRows(const SongImage& image, int rows, int rowCut = 0) {
  SongEngine engine;
  std::string error;
  EXPECT_TRUE(engine.loadSong(image, {}, &error)) << error;
  engine.createBuffers();
  std::vector<float> block(2 * static_cast<size_t>(SongEngine::kBufferFrames));
  std::vector<int16_t> out;
  for (int r = 0; r < rows; ++r) {
    engine.advanceRow();
    const int frames = engine.samplesPerRow();
    for (int at = 0; at < frames;) {
      const int n = rowCut > 0 ? std::min(rowCut, frames - at) : frames;
      engine.renderBlock(block.data() + 2 * static_cast<size_t>(at), n);
      at += n;
    }
    std::vector<int16_t> row(2 * static_cast<size_t>(frames));
    engine.toInt16(block.data(), row.data(), static_cast<int>(row.size()));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace lanterns::test
