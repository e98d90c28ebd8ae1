// A device built straight from a one-row parameter stream, with that row already consumed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/device.h"

namespace lanterns::test {

// With one row, the column-major stream is the row itself. For devices whose constructor takes
// only the chunk (the effects).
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

}  // namespace lanterns::test
