// Per channel eight damped combs into four all-passes; both channels stepped in step as two lanes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/device.h"
#include "engine/param_stream.h"

namespace lanterns {

class StereoReverb : public Device {
 public:
  // The wet level is applied squared.
  enum Column { kDryColumn, kWetColumn, kFeedbackColumn, kDampingColumn, kDiffusionColumn, kColumns };
  static constexpr int kCombPairs = 8;
  static constexpr int kAllPassPairs = 4;
  static constexpr int kPairs = kCombPairs + kAllPassPairs;
  static constexpr int kLineFrames = 88200;  // two seconds; the longest line uses 1617
  // Comb pairs 0..7, then all-pass pairs 0..3; left and right share a length (no stereo spread).
  static constexpr int kLength[kPairs] = {1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116,
                                          225,  557,  441,  341};

  explicit StereoReverb(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  // The input is divided by `gain` and the output multiplied by it.
  bool render(float* buffer, int frames, float gain) override;

  // Left and right lane of one vector step.
  struct Lanes {
    float l = 0.0f;
    float r = 0.0f;
  };
  struct Levels;

 private:
  ParamStream stream_;
  uint8_t params_[kColumns] = {};
  // kPairs pairs of lines, back to back, each as long as it is used; a pair's left and right line
  // are interleaved so that one position reads both lanes at once. lineStart(m): where pair m starts.
  static constexpr size_t lineStart(int m) {
    size_t at = 0;
    for (int i = 0; i < m; ++i) at += kLength[i];
    return at;
  }
  void runFrames(float* buffer, int frames, Lanes* const* at, const Levels& levels);

  std::vector<Lanes> lines_;
  int position_[kPairs] = {};
  Lanes lowpass_[kCombPairs];  // the damping state of each comb line
};

}  // namespace lanterns
