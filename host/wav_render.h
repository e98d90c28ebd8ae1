// Renders a loaded song row by row, one block per row, into a WAV file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/song_engine.h"

namespace lanterns {

// Called once with done = 0 when the file has been created, then after every row written, with
// the rows done so far (from 1) and the total.
using RowProgress = std::function<void(uint32_t done, uint32_t total)>;

// The engine must be loaded with its buffers made. Renders `rows` rows from its position through
// SongEngine::renderRows (rows overlap on several threads) and writes them in order. The file appears under `path`
// only when it is complete; on a failure or an interrupt `error` says why and nothing is left.
bool renderSongToWav(SongEngine& engine, int maxSamplesPerRow, uint32_t rows, const std::string& path,
                     const RowProgress& progress, std::string* error);

// What a caller may add to a render: the length for the header when it is known in advance
// ("-" as `path` streams to standard output and needs it), and a look at every row's samples.
struct WavRenderExtras {
  uint64_t knownFrames = 0;
  std::function<void(const int16_t* interleaved, int frames)> samples;
};
bool renderSongToWav(SongEngine& engine, int maxSamplesPerRow, uint32_t rows, const std::string& path,
                     const RowProgress& progress, const WavRenderExtras& extras, std::string* error);

}  // namespace lanterns
