// The granular sampler: voices of up to 128 grains read from one recorded sound of the bank file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/device.h"
#include "engine/param_stream.h"
#include "instruments/segment_envelope.h"
#include "instruments/sound_bank_file.h"

namespace lanterns {

struct Grain {
  bool active = false;
  float position = 0.0f;  // in bank samples
  int8_t direction = 1;   // +1 forward, -1 backward
  float pan = 0.0f;       // 0 left .. 1 right
  float amplitude = 0.0f;
  float step = 0.0f;      // samples per frame
  uint32_t age = 0;
  // sqrt(1 - pan) and sqrt(pan), fixed for the grain's life.
  double leftWeight = 0.0;
  double rightWeight = 0.0;
};

// What the header says about the sample's loop, with the sample's length N.
struct GrainLoop {
  int mode = 0;  // 1 loop, 2 back and forth, 0 and 3 one shot
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t count = 0;
};

// Moves a grain by one step and applies the loop mode; a one-shot grain that reaches either end
// of the sample becomes inactive.
void advanceGrain(Grain& grain, const GrainLoop& loop);

// Playback rate of a note byte for the header's root key: 2^((K - root) / 12) through the pitch
// table, the table index clamped to 0..254.
float grainPitchRatio(const float pitch[255], int note, int rootKey);

// Envelope segment length of a column byte: rint((c/255)^4 x 440999 + 1), 1 .. 441000 frames.
uint32_t grainSegmentFrames(uint8_t c);

// The column values every voice of the device shares, recomputed at every tick.
struct GrainParams {
  // An envelope's attack, decay, sustain, hold and release columns follow its first.
  enum Column {
    kIntervalColumn, kPositionColumn, kPositionSpreadColumn, kAmplitudeColumn, kAmplitudeSpreadColumn,
    kStereoSpreadColumn, kPitchSpreadColumn, kGrainEnvelopeColumn, kVoiceEnvelopeColumn = kGrainEnvelopeColumn + 5,
    kColumns = kVoiceEnvelopeColumn + 5
  };
  uint32_t interval = 0;  // frames between grain starts
  uint32_t position = 0;  // centre of the start positions
  float positionSpread = 0.0f;
  float amplitude = 0.0f;
  float amplitudeSpread = 0.0f;
  float stereoSpread = 0.0f;
  float pitchSpread = 0.0f;
  SegmentEnvelope grainEnvelope;
  SegmentEnvelope voiceEnvelope;

  void set(const uint8_t* columns, uint32_t sampleCount);
};

struct GranularVoice {
  static constexpr int kGrains = 128;
  bool finished = true;
  float pitchRatio = 0.0f;
  int32_t countdown = 0;  // frames until the next grain start
  uint32_t age = 0;       // frames since the note began
  std::array<Grain, kGrains> grains{};
};

class GranularSampler : public Device {
 public:
  static constexpr int kFixedColumns = GrainParams::kColumns;  // 17
  static constexpr int kMaxChannels = 10;
  static constexpr int kRecordBytes = kFixedColumns + kMaxChannels;  // 27
  static constexpr int kHeaderBytes = 14;
  static constexpr int kStretch = 256;  // frames rendered grain by grain at most
  static constexpr int kShortStretch = 8;

  GranularSampler(const DeviceChunk& chunk, DeviceEnv& env);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;
  bool drawsWhileRendering() const override { return true; }  // each new grain draws
  // Known whenever no grain start of the block can find every slot of its voice taken.
  int64_t drawsAhead(int frames) const override;
  void drawFrom(Lcg& generator) override { lcg_ = &generator; }
  bool overwritesBuffer() const override { return true; }

  // For tests: the state the next frames start from.
  const GranularVoice& voice(int index) const { return voices_[index]; }
  const GrainParams& params() const { return params_; }
  const BankSample& sample() const { return sample_; }
  const GrainLoop& loop() const { return loop_; }

 private:
  void noteOn(GranularVoice& voice, int note);
  void release(GranularVoice& voice) const;
  void startGrain(GranularVoice& voice);
  void renderVoice(GranularVoice& voice, float* buffer, int frames, float gain);
  void renderGrain(Grain& g, float* leftSum, float* rightSum, int n);
  void renderGrainFrames(Grain& g, float* leftSum, float* rightSum, int n);
  int walkGrain(Grain& g, int m, float* pos, double* base, float* sampleA, float* sampleB) const;
  int walkGrainFrames(Grain& g, int m, float* pos, double* base, float* sampleA, float* sampleB) const;

  Lcg* lcg_;
  int channels_ = 0;
  bool reversalDisabled_ = false;
  int rootKey_ = 0;
  uint32_t fileOffset_ = 0;
  GrainLoop loop_;
  BankSample sample_;
  std::vector<int16_t> padded_;  // the sample between two silent frames on each side
  ParamStream stream_;
  uint8_t values_[kFixedColumns] = {};
  uint8_t notes_[kMaxChannels] = {};
  uint8_t toggles_[kMaxChannels] = {};
  float pitch_[255] = {};
  GrainParams params_;
  std::array<GranularVoice, 2 * kMaxChannels> voices_{};
};

}  // namespace lanterns
