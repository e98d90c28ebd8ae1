// Reading and checking a song image: header, tables, routes and the framing of every chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"

namespace lanterns {

struct Route {
  uint8_t source = 0;
  uint8_t destination = 0;
  uint8_t gain = 0;  // applied as gain / 255
};

// Where one device's chunk lies in the image.
struct ChunkInfo {
  int type = 0;
  size_t offset = 0;  // first byte of the chunk
  size_t length = 0;  // whole chunk, header included
  int firstRow = 0;
  int lastRow = 0;
  int rows = 0;       // stream rows (the master's row count M for type 0)
  int channels = 0;
};

// The largest frames per row the engine's device buffers take in one block.
inline constexpr int kMaxBlockFrames = 88200;

// Frames per row for a tempo and rows per beat (both non-zero): 44100 x 60 / (tempo x rpb).
inline int samplesPerRowFor(int tempo, int rowsPerBeat) { return 2646000 / (tempo * rowsPerBeat); }

struct ImageError {
  size_t offset = 0;
  std::string message;
};

// A song image that passed every check: all counts, offsets and lengths lie inside the bytes,
// the device table and processing order are consistent, the chunk walk ends at the last byte.
class SongImage {
 public:
  // Checks `bytes` and keeps them; on a fault returns nothing and fills `error`.
  static std::optional<SongImage> parse(std::vector<uint8_t> bytes, ImageError* error);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int tempo() const { return bytes_[4]; }
  int rowsPerBeat() const { return bytes_[5]; }
  uint32_t songRows() const;
  int deviceCount() const { return bytes_[10]; }
  int type(int device) const { return bytes_[11 + device]; }
  // Processing order entry k, for k = 0 .. N - 2.
  int order(int k) const { return bytes_[11 + deviceCount() + k]; }
  const std::vector<Route>& routes() const { return routes_; }
  const ChunkInfo& chunk(int device) const { return chunks_[device]; }

  // Master row data: column 0 volume, 1 rows per beat, 2 tempo; M rows.
  int masterRows() const { return chunks_[0].rows; }
  uint8_t masterByte(int column, int row) const {
    return bytes_[chunks_[0].offset + 2 + static_cast<size_t>(column) * masterRows() + row];
  }

  // The chunk of a device as its constructor sees it.
  DeviceChunk deviceChunk(int device) const;

  // The most frames any row of the song can have (the header's timing and every master row).
  int maxSamplesPerRow() const { return maxSamplesPerRow_; }
  // Frames of the first `rows` rows, following the master row data.
  uint64_t framesForRows(uint64_t rows) const;

  // The first device whose type this build cannot render, as a message; empty when none.
  std::string unsupportedDevice() const;

 private:
  std::vector<uint8_t> bytes_;
  std::vector<Route> routes_;
  std::vector<ChunkInfo> chunks_;
  int maxSamplesPerRow_ = 0;
};

}  // namespace lanterns
