// Waveshaper with a knee: the excess over the level is divided down, then the drive scales all.
#pragma once

#include <cstdint>

#include "engine/device.h"
#include "engine/param_stream.h"

namespace lanterns {

class Distortion : public Device {
 public:
  enum Column { kLevelColumn, kDivisorColumn, kDriveColumn, kColumns };

  explicit Distortion(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;

 private:
  // L = byte / 255.
  static float levelFor(uint8_t b);
  // D = byte / 255 x 20, a gain up to about 19.92.
  static float driveFor(uint8_t b);
  // The knee divides by the byte itself; a divisor of 0 has no meaning, so it acts as 1.
  static double divisorFor(uint8_t b) { return b == 0 ? 1.0 : static_cast<double>(b); }

  ParamStream stream_;
  uint8_t params_[kColumns] = {};
};

}  // namespace lanterns
