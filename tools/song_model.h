// The parts of a song source as the compiler holds them while it lays out the streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/song_columns.h"
#include "tools/song_compiler.h"

namespace lanterns::song {

inline constexpr int kUnset = -1;

// One stream cell: its byte (kUnset while nothing wrote it), the source line that wrote it and,
// for a pattern's cell, which placement of the arrangement put it there (-1 for parameters).
struct Cell {
  int byte = kUnset;
  int line = 0;
  int placement = -1;
};

// One pattern placed by a line of the arrangement, once or repeated back to back from `row`.
struct Placement {
  std::string pattern;
  int length = 0;
  int row = 0;
  int line = 0;
  // The row of the repeat that holds `cellRow`.
  int rowHolding(int cellRow) const { return length > 0 ? row + (cellRow - row) / length * length : row; }
};

struct SampleSource {
  int line = 0;
  int slot = 0;
  EncodedSample encoded;
};

// The 14-byte header of a granular sampler.
struct BankSource {
  int line = 0;
  int flags = 0;
  int root = 60;
  uint32_t offset = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
};

struct DeviceSource {
  std::string name;
  int line = 0;
  int index = 0;
  int type = 0;  // -1 when the source names no valid type
  int channels = 0;
  int firstRow = 0;
  int lastRow = 65535;
  int streamRows = -1;  // -1: up to the end of the last placement
  int streamRowsLine = 0;
  bool checks = true;
  std::vector<Column> columns;
  std::vector<Cell> params;  // row-0 values by column
  std::vector<SampleSource> samples;
  BankSource bank;
  std::vector<std::vector<Cell>> rows;  // the stream being laid out
};

struct GridRow {
  int line = 0;
  std::vector<std::string> cells;
};

struct PatternSource {
  std::string name;
  int line = 0;
  std::string device;
  int deviceLine = 0;
  std::vector<std::string> lanes;
  int lanesLine = 0;
  std::vector<GridRow> rows;
  int length = 0;
};

std::string inQuotes(const std::string& s);
// A run of dots: a cell that writes nothing.
bool isEmptyCell(const std::string& s);

}  // namespace lanterns::song
