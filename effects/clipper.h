// Hard clipper: a pre-gain, then the signal is held inside plus and minus the clip level.
#pragma once

#include <cstdint>

#include "engine/device.h"
#include "engine/param_stream.h"

namespace lanterns {

class Clipper : public Device {
 public:
  enum Column { kPreGainColumn, kClipLevelColumn, kColumns };

  explicit Clipper(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;

 private:
  // P = byte / 25.5 + 1: 1 at byte 0, about 10.96 at byte 254.
  static float preGainFor(uint8_t b);
  // T = byte / 255.
  static float clipLevelFor(uint8_t b);

  ParamStream stream_;
  uint8_t params_[kColumns] = {};
};

}  // namespace lanterns
