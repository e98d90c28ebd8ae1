// The polyphonic synthesizer device: channels of alternating voice pairs sharing one sound.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/device.h"
#include "engine/param_stream.h"
#include "instruments/synth_voice.h"

namespace lanterns {

class PolySynth : public Device {
 public:
  static constexpr int kFixedColumns = SynthVoice::kParameterCount;  // 29
  static constexpr int kMaxChannels = 10;
  static constexpr int kRecordBytes = kFixedColumns + kMaxChannels;  // 39

  // `channels` is 0..10 (the image reader refuses more). Creating the 2 x channels voices, in
  // index order, draws 96 values each from the generator.
  PolySynth(const uint8_t* stream, int rows, int channels, Lcg& lcg);
  // The voices read the pitch table in place.
  PolySynth(const PolySynth&) = delete;
  PolySynth& operator=(const PolySynth&) = delete;

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;
  // Only noise oscillators draw while rendering.
  bool drawsWhileRendering() const override;
  // Only in rows where the stream's wave columns hold a noise wave for some oscillator.
  bool mayDrawAfterTick(int tick) const override;
  int64_t drawsAhead(int frames) const override;
  void drawFrom(Lcg& generator) override;
  bool overwritesBuffer() const override { return true; }
  // The voices prepare side by side, then mix in index order as render() mixes them.
  int sideParts() const override { return static_cast<int>(voices_.size()); }
  void reserveSides(int frames) override;
  void renderSide(int part, int frames) override;
  bool finishSides(float* buffer, int frames, float gain) override;

  int channels() const { return channels_; }
  const SynthVoice& voice(int index) const { return voices_[index]; }
  int currentVoice(int channel) const { return 2 * channel + selector_[channel]; }
  int pendingNote(int channel) const { return pending_[channel]; }
  const float* pitchTable() const { return pitch_.data(); }

 private:
  void dispatch(int channel);

  ParamStream stream_;
  std::array<uint8_t, kFixedColumns> params_{};
  int channels_ = 0;
  std::array<int, kMaxChannels> pending_{};   // 0: none; 255: a note-off, dispatched every tick
  std::array<int, kMaxChannels> selector_{};  // which voice of the pair is current
  std::array<float, 255> pitch_{};
  std::vector<SynthVoice> voices_;  // voices 2ch and 2ch + 1 play channel ch
  // By stream row: whether the wave columns in effect after it hold a noise wave; found again
  // when the stream's records are no longer those they were found in.
  void findNoiseRows() const;
  mutable std::vector<uint8_t> noiseAfter_;
  mutable const uint8_t* noiseFrom_ = nullptr;
  std::vector<uint8_t> sounding_;  // by voice, in a block rendered in parts
};

}  // namespace lanterns
