// Devices and songs built straight from parameter rows, for the device tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/device.h"
#include "engine/song_engine.h"
#include "support/image_builder.h"

namespace lanterns::test {

// With one row, the column-major stream is the row itself. For devices whose constructor takes
// only the chunk (the effects). The row is already consumed.
template <class D>
std::unique_ptr<D> oneRowDevice(std::vector<uint8_t> row) {
  DeviceChunk chunk;
  chunk.rows = 1;
  chunk.payload = row.data();
  chunk.payloadSize = row.size();
  auto device = std::make_unique<D>(chunk);
  device->tick();
  return device;
}

// A device of `type` built from a one-device image whose stream holds `rows`, then ticked
// `ticks` times.
template <class D>
std::unique_ptr<D> streamDevice(int type, std::vector<std::vector<uint8_t>> rows, size_t ticks) {
  ImageBuilder b;
  DeviceSpec spec;
  spec.type = type;
  spec.rows = std::move(rows);
  b.add(spec);
  const SongImage image = b.image();
  auto device = std::make_unique<D>(image.deviceChunk(1));
  for (size_t i = 0; i < ticks; ++i) device->tick();
  return device;
}

// The first row of a song, rendered as one block with the default options; empty when the song
// does not load.
inline std::vector<float> renderFirstRow(const SongImage& image) {
  SongEngine engine;
  std::string error;
  if (!engine.loadSong(image, EngineOptions{}, &error)) return {};
  engine.createBuffers();
  engine.advanceRow();
  std::vector<float> out(2 * static_cast<size_t>(engine.samplesPerRow()));
  engine.renderBlock(out.data(), engine.samplesPerRow());
  return out;
}

inline float peakOf(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float v : samples) peak = std::max(peak, std::fabs(v));
  return peak;
}

}  // namespace lanterns::test
