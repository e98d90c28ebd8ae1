// Tracker-style sampler: up to ten GSM-compressed samples, two voices per channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/device.h"
#include "engine/param_stream.h"

namespace lanterns {

class SamplePlayer : public Device {
 public:
  static constexpr int kSlots = 10;
  static constexpr int kMaxChannels = 10;
  static constexpr int kColumnsPerChannel = 5;  // note, slot, volume, command, value
  static constexpr uint8_t kNoteOff = 255;
  static constexpr uint8_t kCommandOffset = 9;
  static constexpr uint8_t kCommandDelay = 237;

  struct Slot {
    bool stored = false;
    std::vector<int16_t> samples;  // the decoded data; reads past it give 0
    uint32_t decodedSize = 0;      // bytes the decoder produced
    uint32_t rate = 0;             // samples per second of the format block
    int64_t sampleCount() const { return decodedSize / 2; }
  };

  struct Voice {
    bool active = false;
    int32_t delay = 0;
    uint8_t slot = 0;
    uint8_t volume = 0;
    uint8_t command = 0;
    uint8_t value = 0;
    float position = 0.0f;
    float step = 0.0f;
    float gain = 0.0f;
  };

  SamplePlayer(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;
  bool overwritesBuffer() const override { return true; }

  const Slot& slot(int index) const { return slots_[index]; }
  const Voice& voice(int index) const { return voices_[index]; }

 private:
  void noteOn(Voice& v, const uint8_t* row);
  void noteOff(Voice& v, const uint8_t* row);
  void renderVoice(Voice& v, float* buffer, int frames, float gain);
  int16_t sampleAt(const Slot& s, int64_t i) const;

  int channels_ = 0;
  ParamStream stream_;
  uint8_t current_[kMaxChannels * kColumnsPerChannel] = {};
  float pitch_[255] = {};
  Voice voices_[2 * kMaxChannels];
  bool sounding_[2 * kMaxChannels] = {};
  Slot slots_[kSlots];
};

}  // namespace lanterns
