// Resonant filter per channel; both channels share coefficients and the tap chosen by the mode.
#pragma once

#include <cstdint>

#include "engine/device.h"
#include "engine/param_stream.h"
#include "engine/svf.h"

namespace lanterns {

class Filter : public Device {
 public:
  enum Column { kModeColumn, kCutoffColumn, kResonanceColumn, kColumns };

  explicit Filter(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;

  const Svf& left() const { return left_; }
  const Svf& right() const { return right_; }

 private:
  // 44100 / 255 Hz per step, 0 to about 43927 Hz.
  static float cutoffFor(uint8_t b);
  static float resonanceFor(uint8_t b);
  // Modes 1-4 are the filter's taps; 0 and the bytes that name no tap (5-254) pass the signal
  // through without moving the filters.
  static bool passesThrough(uint8_t mode) { return mode == Svf::kBypass || mode > Svf::kNotch; }

  ParamStream stream_;
  uint8_t params_[kColumns] = {};
  Svf left_;
  Svf right_;
};

}  // namespace lanterns
