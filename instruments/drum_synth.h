// One-shot percussion: a swept sine tone, white noise and a noise/sine blend, each with a decay.
#pragma once

#include <cstdint>

#include "engine/device.h"
#include "engine/param_stream.h"

namespace lanterns {

class DrumSynth : public Device {
 public:
  static constexpr int kColumns = 17;

  DrumSynth(const DeviceChunk& chunk, DspContext& dsp);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;
  bool drawsWhileRendering() const override { return true; }  // the noise table
  bool drawsFromNoiseTable() const override { return true; }
  bool overwritesBuffer() const override { return true; }

  // The frequency values in force since the last update (every 8th frame of a block).
  float toneFrequency() const { return toneFreq_; }
  float mixedFrequency() const { return mixedFreq_; }

 private:
  // Column bytes: 0..13 sound settings, 14..16 triggers (tone, mixed, noise).
  enum Column {
    kToneSweepStart = 0, kTonePitch, kToneSweepLength, kToneSweepShape, kToneDecayLength, kToneDecayShape,
    kMixedPitch, kMixedBalance, kMixedSweepLength, kMixedSweepShape, kMixedDecayLength, kMixedDecayShape,
    kNoiseDecayLength, kNoiseDecayShape, kToneTrigger, kMixedTrigger, kNoiseTrigger
  };

  struct Component {
    float level = 0.0f;
    float phase = 0.0f;
    float sweepPosition = 0.0f;
    float sweepRate = 0.0f;
    float decayPosition = 0.0f;
    float decayRate = 0.0f;
    bool active() const { return decayPosition <= 1.0f; }
  };

  void startTriggered();
  float curve(int shapeColumn, float position) const;

  DspContext& dsp_;
  ParamStream stream_;
  uint8_t p_[kColumns] = {};
  Component tone_;
  Component mixed_;
  Component noise_;
  float balance_ = 0.0f;
  float toneFreq_ = 0.0f;
  float mixedFreq_ = 0.0f;
};

}  // namespace lanterns
