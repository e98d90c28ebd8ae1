// A device's parameter stream, de-interleaved from column-major image bytes into row records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace lanterns {

inline constexpr uint8_t kKeep = 255;

class ParamStream {
 public:
  ParamStream() = default;
  // Copies `rows` x `columns` bytes stored column-major into records of `stride` bytes
  // (stride >= columns; the bytes past `columns` stay 0).
  ParamStream(const uint8_t* columnMajor, int rows, int columns, int stride)
      : rows_(rows), stride_(stride), source_(columnMajor), sourceBytes_(static_cast<size_t>(rows) * columns),
        records_(static_cast<size_t>(rows) * stride, 0) {
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < columns; ++j) {
        records_[static_cast<size_t>(i) * stride + j] = columnMajor[static_cast<size_t>(j) * rows + i];
      }
    }
  }

  int rows() const { return rows_; }
  int stride() const { return stride_; }
  int position() const { return position_; }
  bool atEnd() const { return position_ >= rows_; }
  const uint8_t* record(int row) const { return records_.data() + static_cast<size_t>(row) * stride_; }

  // The image bytes the stream was read from.
  const uint8_t* source() const { return source_; }
  size_t sourceBytes() const { return sourceBytes_; }
  // Trades records with a stream of the same shape, keeping each one's position: the rows still
  // to come are then the other's.
  void tradeRecords(ParamStream& other) {
    records_.swap(other.records_);
    std::swap(source_, other.source_);
  }

  // The record at the row position, advancing past it; null once the stream has run out.
  const uint8_t* next() {
    if (position_ >= rows_) return nullptr;
    return record(position_++);
  }

  // The shared consumption rule: every byte but the keep value overwrites its current value.
  // Returns the record taken, or null once the stream has run out (nothing then changes).
  const uint8_t* consume(uint8_t* values, int columns) {
    const uint8_t* rec = next();
    if (rec == nullptr) return nullptr;
    for (int j = 0; j < columns; ++j) {
      if (rec[j] != kKeep) values[j] = rec[j];
    }
    return rec;
  }

 private:
  int rows_ = 0;
  int stride_ = 0;
  int position_ = 0;
  const uint8_t* source_ = nullptr;
  size_t sourceBytes_ = 0;
  std::vector<uint8_t> records_;
};

}  // namespace lanterns
