// Two independent feedback delays, one per channel, their lengths set in steps of 340 frames.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/device.h"
#include "engine/param_stream.h"

namespace lanterns {

class StereoDelay : public Device {
 public:
  // Each is a left column with its right one after it; two columns between length and feedback
  // are stored but read by nothing.
  enum Column { kDryColumn = 0, kWetColumn = 2, kLengthColumn = 4, kFeedbackColumn = 8, kColumns = 10 };
  static constexpr int kLineFrames = 88200;  // two seconds; the longest delay is 254 x 340
  static constexpr int kLengthStep = 340;

  explicit StereoDelay(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;

  int position(int channel) const { return lanes_[channel].position; }

  // Frames in one cycle of a line for a length byte. A length of 0 would leave the position no
  // next value, so it acts as 1.
  static int cycleFor(uint8_t b) { return (b == 0 ? 1 : b) * kLengthStep; }

 private:
  struct Lane {
    std::vector<float> line;
    int position = 0;
  };

  ParamStream stream_;
  uint8_t params_[kColumns] = {};
  Lane lanes_[2];
};

}  // namespace lanterns
