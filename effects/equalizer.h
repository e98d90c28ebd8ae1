// Three bands in series, each cutting toward its complementary tap or boosting with its own.
#pragma once

#include <cstdint>

#include "engine/device.h"
#include "engine/param_stream.h"
#include "engine/svf.h"

namespace lanterns {

class Equalizer : public Device {
 public:
  static constexpr int kBands = 3;  // low, mid, high
  // Band b's amount is at kAmountColumn + b, its frequency and resonance at kFrequencyColumn + 2 b
  // and kResonanceColumn + 2 b.
  enum Column { kAmountColumn = 0, kFrequencyColumn = kBands, kResonanceColumn, kColumns = 3 * kBands };

  explicit Equalizer(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;
  bool pairsWith(const Device& other) const override;
  void renderPair(Device& other, float* buffer, float* otherBuffer, int frames) override;

  const Svf& band(int b) const { return bands_[b]; }

  // What each band does with its filter's tap in a block: cut toward a blend or boost.
  struct BandMix {
    double blend[kBands];
    double boost[kBands];
    bool cuts[kBands];
  };

 private:
  // Low band 2 Hz per step (0 to 508 Hz); mid and high 44100 / 255 Hz per step.
  static float frequencyFor(int band, uint8_t b);
  static float resonanceFor(uint8_t b);
  // Amounts above 128 boost with a gain of up to about 19.84 at 254.
  static float boostFor(uint8_t amount);
  BandMix currentMix() const;
  bool heldBlock(const BandMix& mix, float* buffer, int count);
  // The block's samples through the three bands, then the notch taps brought up to date.
  void runBlock(const BandMix& mix, float* buffer, int count);

  ParamStream stream_;
  uint8_t params_[kColumns] = {};
  // One filter per band, fed left and right samples alternately: its state runs from one
  // channel into the other.
  Svf bands_[kBands];
};

}  // namespace lanterns
