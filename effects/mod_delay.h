// A short delay line whose read position a sine sweeps, mixed with the input in one of five ways.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/device.h"
#include "engine/param_stream.h"

namespace lanterns {

class ModDelay : public Device {
 public:
  enum Column { kRateColumn, kDepthColumn, kMixModeColumn, kColumns };
  static constexpr int kLineFrames = 88200;

  enum Mix { kReplace = 0, kAdd = 1, kSubtract = 2, kReverseSubtract = 3, kRing = 4 };

  explicit ModDelay(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;

  int writePosition() const { return write_; }
  int32_t frameCounter() const { return static_cast<int32_t>(counter_); }

 private:
  // The oscillator's phase step in radians per frame for rate byte / 25.5 Hz (with 3.14159 for pi).
  static float phaseStepFor(uint8_t rate);

  ParamStream stream_;
  uint8_t params_[kColumns] = {};
  std::vector<float> line_;
  int write_ = 0;
  // A signed 32-bit frame count that is never wrapped by hand; kept unsigned so that passing
  // 2^31 frames wraps as two's complement instead of overflowing.
  uint32_t counter_ = 0;
};

}  // namespace lanterns
