// Drum synthesizer: every shape is a table read (sine, decay curves, noise), no maths per frame.
#include "instruments/drum_synth.h"

#include <limits>
#include <memory>

#include "engine/maths.h"

namespace lanterns {

namespace {

// A length byte counts in 1/256 s; the position reaches 1 after b x 44100 / 256 frames. Byte 0
// gives an infinite rate: the component lasts one frame, the sweep stays at its start.
float rateFor(uint8_t lengthByte) {
  if (lengthByte == 0) return std::numeric_limits<float>::infinity();
  return f32(256.0 / lengthByte / 44100.0);
}

// Levels of the trigger bytes; 255 is the keep value, so 254 / 255 is the highest.
float levelFor(uint8_t triggerByte) { return f32(triggerByte / 255.0); }

// Pitch bytes step by 21.5; a steady value F sounds at F / 2 Hz.
float pitchFor(uint8_t b) { return f32(b * 21.5); }

float advance(float position, float rate) { return f32(static_cast<double>(position) + rate); }

float advancePhase(float phase, float frequency) {
  return f32(static_cast<double>(phase) + static_cast<double>(frequency) * 0.5 / 44100.0);
}

float noiseSample(NoiseTable& noise) { return f32((static_cast<double>(noise.next()) - 0.5) * 2.0); }

}  // namespace

DrumSynth::DrumSynth(const DeviceChunk& chunk, DspContext& dsp)
    : dsp_(dsp), stream_(chunk.payload, chunk.rows, kColumns, kColumns) {}

void DrumSynth::tick() { stream_.consume(p_, kColumns); }

float DrumSynth::curve(int shapeColumn, float position) const {
  return dsp_.curves.curveLookup(static_cast<uint16_t>(p_[shapeColumn] << 8), position);
}

void DrumSynth::startTriggered() {
  // A trigger restarts its component from the beginning whether or not it still sounds.
  if (p_[kToneTrigger] != 0) {
    tone_ = Component{};
    tone_.level = levelFor(p_[kToneTrigger]);
    tone_.sweepRate = rateFor(p_[kToneSweepLength]);
    tone_.decayRate = rateFor(p_[kToneDecayLength]);
    p_[kToneTrigger] = 0;
  }
  if (p_[kMixedTrigger] != 0) {
    mixed_ = Component{};
    mixed_.level = levelFor(p_[kMixedTrigger]);
    balance_ = f32(p_[kMixedBalance] / 256.0);
    mixed_.sweepRate = rateFor(p_[kMixedSweepLength]);
    mixed_.decayRate = rateFor(p_[kMixedDecayLength]);
    p_[kMixedTrigger] = 0;
  }
  if (p_[kNoiseTrigger] != 0) {
    noise_.level = levelFor(p_[kNoiseTrigger]);
    noise_.decayPosition = 0.0f;
    noise_.decayRate = rateFor(p_[kNoiseDecayLength]);
    p_[kNoiseTrigger] = 0;
  }
}

bool DrumSynth::render(float* buffer, int frames, float gain) {
  startTriggered();
  const float e = pitchFor(p_[kTonePitch]);
  const float s = pitchFor(p_[kToneSweepStart]);
  const float d = f32(static_cast<double>(e) - s);
  const float g = pitchFor(p_[kMixedPitch]);
  const WaveTables& waves = dsp_.waves;
  NoiseTable& noise = dsp_.noise;
  bool produced = false;
  for (int i = 0; i < frames; ++i) {
    // The sweeps move slowly enough to update every 8 frames, counted from the block's start.
    if (i % 8 == 0) {
      toneFreq_ = f32(e + static_cast<double>(d) * curve(kToneSweepShape, tone_.sweepPosition));
      mixedFreq_ = f32(static_cast<double>(g) * curve(kMixedSweepShape, mixed_.sweepPosition));
    }
    double o1 = 0.0, o2 = 0.0, o3 = 0.0;
    if (tone_.active()) {
      const float sn = waves.sineLookup(tone_.phase);
      const float a = curve(kToneDecayShape, tone_.decayPosition);
      o1 = f32(static_cast<double>(f32(static_cast<double>(a) * sn)) * tone_.level);
      produced = true;
    }
    // The noise draws before the mixed component, each only while it sounds.
    if (noise_.active()) {
      const float n = noiseSample(noise);
      const float a = curve(kNoiseDecayShape, noise_.decayPosition);
      o2 = f32(static_cast<double>(f32(static_cast<double>(a) * n)) * noise_.level);
      produced = true;
    }
    if (mixed_.active()) {
      const float n = noiseSample(noise);
      const float sn = waves.sineLookup(mixed_.phase);
      const float a = curve(kMixedDecayShape, mixed_.decayPosition);
      const float v = f32((1.0 - balance_) * n + static_cast<double>(balance_) * sn);
      o3 = f32(static_cast<double>(f32(static_cast<double>(a) * v)) * mixed_.level);
      produced = true;
    }
    const float y = f32((o2 + o1 + o3) * gain);
    buffer[2 * i] = y;
    buffer[2 * i + 1] = y;
    tone_.sweepPosition = advance(tone_.sweepPosition, tone_.sweepRate);
    tone_.decayPosition = advance(tone_.decayPosition, tone_.decayRate);
    tone_.phase = advancePhase(tone_.phase, toneFreq_);
    mixed_.sweepPosition = advance(mixed_.sweepPosition, mixed_.sweepRate);
    mixed_.decayPosition = advance(mixed_.decayPosition, mixed_.decayRate);
    mixed_.phase = advancePhase(mixed_.phase, mixedFreq_);
    noise_.decayPosition = advance(noise_.decayPosition, noise_.decayRate);
  }
  return produced;
}

std::unique_ptr<Device> makeDrumSynth(const DeviceChunk& chunk, DeviceEnv& env) {
  return std::make_unique<DrumSynth>(chunk, env.dsp);
}

}  // namespace lanterns
