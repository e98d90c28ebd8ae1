// Builds small song images byte by byte for tests, from row-major parameter records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/song_image.h"

namespace lanterns::test {

struct DeviceSpec {
  int type = 0;
  int firstRow = 0;
  int lastRow = 65535;
  int channels = 0;
  std::vector<std::vector<uint8_t>> rows;  // row-major records of the stream's K columns
  std::vector<uint8_t> prefix;             // sample bank (type 18) or 14-byte header (type 23)
  int columns = -1;                        // K; by default the size of the first record
};

// A device whose stream holds one row of parameters: an effect set once for the whole song.
inline DeviceSpec oneRowSpec(int type, std::vector<uint8_t> params) {
  DeviceSpec d;
  d.type = type;
  d.rows = {std::move(params)};
  return d;
}

class ImageBuilder {
 public:
  int tempo = 129;
  int rowsPerBeat = 4;
  uint32_t songRows = 4;
  // Master columns (volume, rows per beat, tempo), one byte per master row.
  std::vector<uint8_t> masterVolume, masterRowsPerBeat, masterTempo;
  std::vector<DeviceSpec> devices;    // devices 1 .. N - 1
  std::vector<Route> routes;
  std::vector<int> order;             // N - 1 entries; empty: 1 .. N - 1 in index order

  // Adds a device and returns its index (1 for the first).
  int add(DeviceSpec spec) {
    devices.push_back(std::move(spec));
    return static_cast<int>(devices.size());
  }
  void route(int source, int destination, int gain = 255) {
    routes.push_back(Route{static_cast<uint8_t>(source), static_cast<uint8_t>(destination), static_cast<uint8_t>(gain)});
  }

  std::vector<uint8_t> bytes() const;
  // Parses the bytes; a test failure (with the loader's message) if they do not pass. The bytes
  // are also kept for listening and as fuzz seeds (see keepImage).
  SongImage image() const;
};

// Keeps a test's image for listening: written to $LANTERNS_TEST_IMAGES/<name>.kbx when that
// variable names a folder (render it with `kbx render`).
void keepImage(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace lanterns::test
