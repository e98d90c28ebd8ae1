// Eight feedback combs shared by both channels, each stepped by the left and then the right sample.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/device.h"
#include "engine/param_stream.h"

namespace lanterns {

class CombReverb : public Device {
 public:
  // The last column is stored but read by nothing.
  enum Column { kDryColumn, kWetColumn, kRoomSizeColumn, kBlendColumn, kUnreadColumn, kColumns };
  static constexpr int kCombs = 8;
  static constexpr int kLineFrames = 88200;  // two seconds; the longest comb uses 1379
  // Four pairs 23 apart; the odd ones return a sample on the other channel.
  static constexpr int kCombLength[kCombs] = {1116, 1139, 1188, 1211, 1277, 1300, 1356, 1379};

  explicit CombReverb(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;

  // Quiet NaNs (either sign) become 0 before anything reads them; infinities and signalling
  // NaNs pass as they are.
  static bool isQuietNan(float x);

 private:
  float step(int k, float x);
  float stepAt(float* slot, float x) const;

  ParamStream stream_;
  uint8_t params_[kColumns] = {};
  // Where comb k's line starts: the lines lie back to back, each as long as it is used.
  static constexpr size_t lineStart(int k) {
    size_t at = 0;
    for (int i = 0; i < k; ++i) at += kCombLength[i];
    return at;
  }
  std::vector<float> lines_;
  int position_[kCombs] = {};
  double blend_ = 0.0;
  double feedback_ = 0.0;
};

}  // namespace lanterns
