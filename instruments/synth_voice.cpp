// The synthesizer voice: oscillators, unison panning, envelopes, LFO-swept filters and glide.
#include "instruments/synth_voice.h"

#include <algorithm>
#include <cmath>

namespace lanterns {

namespace {

float byteUnit(int b) { return f32(b / 255.0); }
int frames441(int b) { return b * 441; }
// Filter envelope amount and LFO amount: -22050 .. +22050 Hz.
float signedHz(int b) { return f32(b / 255.0 * 44100.0 - 22050.0); }

inline float waveValue(int wave, double phase, Lcg& lcg) {
  switch (wave) {
    case SynthVoice::kSilence: return 0.0f;
    // 2 x 3.14f is a little short of 2 pi: one cycle takes 1.0005 periods.
    case SynthVoice::kSine: return f32(std::sin(phase * static_cast<double>(3.14f) * 2.0));
    case SynthVoice::kSaw: return f32(phase - std::floor(phase) - 0.5);
    case SynthVoice::kSquare: return phase - std::floor(phase) < 0.5 ? 1.0f : -1.0f;
    case SynthVoice::kNoise: return lcg.signedDraw();
    case SynthVoice::kTriangle: {
      // Period 2: the triangle sounds an octave below the other waves.
      float a = fmodF(f32(phase), 2.0f);
      if (a > 1.0f) a = f32(2.0 - a);
      return f32((static_cast<double>(a) - 0.5) * 2.0);
    }
    // Waveform bytes past the table play silence.
    default: return 0.0f;
  }
}

}  // namespace

SynthVoice::SynthVoice(const float* pitch, Lcg& lcg) : pitch_(pitch), lcg_(&lcg) {
  amp_.released = true;
  amp_.age = SynthEnvelope::kEndedAge;
  filterEnv_.released = true;
  filterEnv_.age = SynthEnvelope::kEndedAge;
  for (int j = 0; j < kMaxUnison; ++j) {
    for (int o = 0; o < kOscillators; ++o) phase_[o][j] = lcg.unitDraw();
  }
}

void SynthVoice::applyParameters(const uint8_t* p) {
  // Unison 0 plays as 1 copy, so that the copies' average never divides by 0; counts above 32
  // play 32, the copies a voice holds.
  unison_ = std::clamp<int>(p[0], 1, kMaxUnison);
  for (int o = 0; o < kOscillators; ++o) {
    wave_[o] = p[1 + 3 * o];
    level_[o] = byteUnit(p[2 + 3 * o]);
    transpose_[o] = p[3 + 3 * o] - 128;
  }
  detune_ = p[10] / 255.0 * static_cast<double>(0.0002f);
  filterType_ = p[11];
  cutoff_ = f32(static_cast<double>(powF(byteUnit(p[12]), 2.0f)) * 22050.0);
  // Resonance 0 would make the filters' alpha infinite; it plays as byte 1, the smallest
  // non-zero resonance. Filter type 0 and bypassed types never read it.
  resonance_ = f32(std::max<int>(p[13], 1) / 255.0 * 10.0);
  amp_.attack = frames441(p[14]);
  amp_.decay = frames441(p[15]);
  amp_.sustain = byteUnit(p[16]);
  amp_.hold = p[17] * 4410;
  amp_.release = frames441(p[18]);
  filterEnv_.attack = frames441(p[19]);
  filterEnv_.decay = frames441(p[20]);
  filterEnv_.sustain = byteUnit(p[21]);
  filterEnv_.hold = p[22] * 4410;
  filterEnv_.release = frames441(p[23]);
  filterEnvAmount_ = signedHz(p[24]);
  lfoRate_ = p[25] / 255.0 / 44100.0 * 32.0;
  lfoAmount_ = signedHz(p[26]);
  glide_ = p[kGlideColumn];
  spread_ = byteUnit(p[28]);
}

void SynthVoice::voiceNote(int note) {
  if (note == kNoteOff) {
    amp_.releaseNow();
    filterEnv_.releaseNow();
    return;
  }
  std::array<float, kOscillators> target{};
  for (int o = 0; o < kOscillators; ++o) {
    // Semitone number k reads the entry of semitone k - 1, so a transposition crosses octaves.
    // Notes and transpositions that fall outside the table are clamped to its ends.
    const int k = 12 * (note >> 4) + (note & 15) + transpose_[o];
    const int index = std::clamp(16 * (k / 12) + (k % 12), 0, 254);
    target[o] = f32(static_cast<double>(pitch_[index]) * 0.5 / 44100.0);
  }
  if (glide_ != 0 && !amp_.ended()) {
    const int frames = glide_ * 510;
    glideRemaining_ = frames;
    finished_ = false;
    for (int o = 0; o < kOscillators; ++o) {
      glideStep_[o] = (static_cast<double>(target[o]) - increment_[o]) / frames;
    }
    amp_.holdAgain();
    filterEnv_.holdAgain();
    return;
  }
  left_.clear();
  right_.clear();
  setupType_ = -1;  // the cleared coefficients match no set-up
  increment_ = target;
  glideRemaining_ = 0;
  glideStep_ = {};
  finished_ = false;
  amp_.restart();
  filterEnv_.restart();
}

float SynthVoice::oscillate(int wave, double phase, Lcg& lcg) { return waveValue(wave, phase, lcg); }

float SynthVoice::clampCutoff(double cutoff) {
  float f = f32(cutoff);
  if (!(f < 22000.0f)) f = 22000.0f;
  if (!(f > 10.0f)) f = 10.0f;
  return f;
}

void SynthVoice::renderVoice(float* buffer, int frames, float gain) {
  if (finished_) {
    lfoSkip(frames);
    return;
  }
  if (amp_.ended()) {
    lfoSkip(frames);
    finished_ = true;
    return;
  }
  const int n = unison_;
  const bool odd = (n & 1) != 0;
  // Filter types past the table bypass the filter, as type 0 does.
  const bool filtered = filterType_ >= Biquad::kLowPass && filterType_ < Biquad::kTypeCount;
  const double g = gain;
  // Copy j runs j x detune / n periods per frame faster than copy 0.
  std::array<double, kMaxUnison> offset;
  for (int j = 0; j < n; ++j) offset[j] = j * detune_ / n;
  for (int i = 0; i < frames; ++i) {
    float wL = f32(static_cast<double>(spread_) * 0.5);
    float wR = f32(1.0 - wL);
    // The LFO's sine is needed only when it moves a filter; its phase moves on regardless.
    const float lfo = filtered ? lfoNext() : (lfoSkip(1), 0.0f);
    const float e1 = amp_.next();
    const float e2 = filterEnv_.next();
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int j = 0; j < n; ++j) {
      const float o1 = f32(static_cast<double>(waveValue(wave_[0], phase_[0][j], *lcg_)) * level_[0]);
      const float o2 = f32(static_cast<double>(waveValue(wave_[1], phase_[1][j], *lcg_)) * level_[1]);
      const float o3 = f32(static_cast<double>(waveValue(wave_[2], phase_[2][j], *lcg_)) * level_[2]);
      const double s = f32((static_cast<double>(o3) + (static_cast<double>(o2) + o1)) / 3.0);
      // With an odd count the last copy sits in the centre.
      if (odd && j == n - 1) wL = wR = 0.5f;
      sumL = f32(s * wL + sumL);
      sumR = f32(s * wR + sumR);
      for (int o = 0; o < kOscillators; ++o) phase_[o][j] += static_cast<double>(increment_[o]) + offset[j];
      wL = f32(1.0 - wL);
      wR = f32(1.0 - wR);
    }
    sumL = f32(static_cast<double>(sumL) / n);
    sumR = f32(static_cast<double>(sumR) / n);
    float xL = f32(static_cast<double>(sumL) * e1);
    float xR = f32(static_cast<double>(sumR) * e1);
    if (filtered) {
      const float cutoff = clampCutoff(static_cast<double>(filterEnvAmount_) * e2 + cutoff_ +
                                       static_cast<double>(lfoAmount_) * lfo);
      // The coefficients depend on type, cutoff and resonance alone, and both sides share them:
      // one set-up serves both, and none is needed while the three stay as they were.
      if (cutoff != setupCutoff_ || filterType_ != setupType_ || resonance_ != setupResonance_) {
        left_.setup(filterType_, cutoff, resonance_);
        right_.c0 = left_.c0;
        right_.c1 = left_.c1;
        right_.c2 = left_.c2;
        right_.c3 = left_.c3;
        right_.c4 = left_.c4;
        setupCutoff_ = cutoff;
        setupType_ = filterType_;
        setupResonance_ = resonance_;
      }
      xL = left_.process(xL);
      xR = right_.process(xR);
    }
    buffer[2 * i] = f32(static_cast<double>(xL) * g + buffer[2 * i]);
    buffer[2 * i + 1] = f32(static_cast<double>(xR) * g + buffer[2 * i + 1]);
    if (glideRemaining_ > 0) {
      --glideRemaining_;
      for (int o = 0; o < kOscillators; ++o) increment_[o] = f32(increment_[o] + glideStep_[o]);
    }
  }
}

}  // namespace lanterns
