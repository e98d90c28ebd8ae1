// The synthesizer voice: oscillators, unison panning, envelopes, LFO-swept filters and glide.
#include "instruments/synth_voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "engine/fast_trig.h"
#include "instruments/float_lanes.h"
#include "instruments/synth_oscillator.h"

// Vector types cross no call here: their helpers are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanterns {

namespace {

float byteUnit(int b) { return f32(b / 255.0); }
int frames441(int b) { return b * 441; }
// Filter envelope amount and LFO amount: -22050 .. +22050 Hz.
float signedHz(int b) { return f32(b / 255.0 * 44100.0 - 22050.0); }

typedef double D4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef double D8 __attribute__((vector_size(64)));
typedef float F8 __attribute__((vector_size(32)));

// Each frame's cutoff from its LFO sine and filter envelope value, as SynthVoice::stepControls
// computes it one frame at a time, over as many whole vectors as fit; returns the frames done.
// The lanes go through the same operations in the same order, and the clamps' comparisons are
// false for a NaN as the scalar ones are.
struct CutoffSources {
  const float* sine;
  const float* env;
  double envAmount;
  double base;
  double lfoAmount;
};

template <typename D, typename F>
inline __attribute__((always_inline)) int cutoffLanes(const CutoffSources& in, float* out,
                                                      int frames) {
  constexpr int kWidth = sizeof(D) / sizeof(double);
  const F high = F{} + 22000.0f;
  const F low = F{} + 10.0f;
  int i = 0;
  for (; i + kWidth <= frames; i += kWidth) {
    const D lfo = roundLanes<D, F>((loadLanes<D, F>(in.sine + i) + 1.0) * 0.5);
    F f = __builtin_convertvector(in.envAmount * loadLanes<D, F>(in.env + i) + in.base +
                                      in.lfoAmount * lfo,
                                  F);
    f = f < high ? f : high;
    f = f > low ? f : low;
    std::memcpy(out + i, &f, sizeof f);
  }
  return i;
}

__attribute__((target("avx2"))) int cutoffAvx2(const CutoffSources& in, float* out, int frames) {
  return cutoffLanes<D4, F4>(in, out, frames);
}
__attribute__((target("avx512f"))) int cutoffAvx512(const CutoffSources& in, float* out,
                                                    int frames) {
  return cutoffLanes<D8, F8>(in, out, frames);
}
int cutoffNone(const CutoffSources&, float*, int) { return 0; }

int cutoffWide(const CutoffSources& in, float* out, int frames) {
  using Run = int (*)(const CutoffSources&, float*, int);
  static const Run wide = [] {
    switch (activeTrigIsa()) {
      case TrigIsa::kAvx512: return static_cast<Run>(cutoffAvx512);
      case TrigIsa::kAvx2: return static_cast<Run>(cutoffAvx2);
      default: return static_cast<Run>(cutoffNone);
    }
  }();
  return wide(in, out, frames);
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

bool SynthVoice::renderVoice(float* buffer, int frames, float gain, bool replace) {
  if (!startBlock(frames)) return false;
  renderSounding(buffer, frames, gain, replace);
  return true;
}

bool SynthVoice::startBlock(int frames) {
  if (finished_) {
    lfoSkip(frames);
    return false;
  }
  if (amp_.ended()) {
    lfoSkip(frames);
    finished_ = true;
    return false;
  }
  return true;
}

void SynthVoice::renderSounding(float* buffer, int frames, float gain, bool replace) {
  Chunk c;
  for (int start = 0; start < frames; start += kChunk) {
    const int count = std::min(kChunk, frames - start);
    prepareChunk(c, count);
    finishChunk(c, count, gain, replace, buffer + 2 * start);
  }
}

// Chunk by chunk, both voices up to their filters, then both filters together. The voices share
// nothing but the generator, which at most one of them draws from, so the order of their
// preparations does not matter.
void SynthVoice::renderPair(SynthVoice& a, SynthVoice& b, float* buffer, int frames, float gain,
                            bool replace) {
  Chunk ca;
  Chunk cb;
  for (int start = 0; start < frames; start += kChunk) {
    const int count = std::min(kChunk, frames - start);
    float* out = buffer + 2 * start;
    a.prepareChunk(ca, count);
    b.prepareChunk(cb, count);
    if (a.filtered() && b.filtered()) {
      filterChunkPair(a.filterChunkOf(ca), b.filterChunkOf(cb), count, gain, replace, out);
    } else {
      a.finishChunk(ca, count, gain, replace, out);
      b.finishChunk(cb, count, gain, false, out);
    }
  }
}

// Everything before the filters.
void SynthVoice::prepareChunk(Chunk& c, int frames) {
  const bool filter = filtered();
  stepControls(c, frames, filter);
  if (filter) setupFilters(c, frames);
  if (hasNoise()) {
    mixCopiesDrawingNoise(c, frames);
  } else {
    mixCopies(c, frames);
  }
  envelopeSums(c, frames);
}

void SynthVoice::stepControls(Chunk& c, int frames, bool filtered) {
  // Without a glide the increments stay for the whole chunk.
  c.gliding = glideRemaining_ > 0;
  c.steadyIncrement = increment_;
  amp_.run(c.amp, frames);
  float filterEnv[kChunk];
  filterEnv_.run(filterEnv, frames);
  // The LFO's sine is needed only when it moves a filter; its phase moves on regardless.
  for (int i = 0; i < frames; ++i) {
    c.angle[i] = f32(lfoPhase_);
    lfoPhase_ += lfoRate_;
  }
  for (int i = 0; c.gliding && i < frames; ++i) {
    for (int o = 0; o < kOscillators; ++o) c.increment[o][i] = increment_[o];
    if (glideRemaining_ > 0) {
      --glideRemaining_;
      for (int o = 0; o < kOscillators; ++o) increment_[o] = f32(increment_[o] + glideStep_[o]);
    }
  }
  if (!filtered) return;
  sinRoundedBatch(c.angle, c.sine, frames);
  const CutoffSources in{c.sine, filterEnv, filterEnvAmount_, cutoff_, lfoAmount_};
  for (int i = cutoffWide(in, c.cutoff, frames); i < frames; ++i) {
    const float lfo = f32((static_cast<double>(c.sine[i]) + 1.0) * 0.5);
    c.cutoff[i] = clampCutoff(static_cast<double>(filterEnvAmount_) * filterEnv[i] + cutoff_ +
                              static_cast<double>(lfoAmount_) * lfo);
  }
}

// The coefficients depend on type, cutoff and resonance alone, and both sides share them: one
// set-up serves both, and none is needed while the three stay as they were.
void SynthVoice::setupFilters(Chunk& c, int frames) {
  // Kept in locals through the loop: the chunk's arrays could otherwise alias the members.
  bool same = filterType_ == setupType_ && resonance_ == setupResonance_;
  float last = setupCutoff_;
  int count = 0;
  for (int i = 0; i < frames; ++i) {
    const float cutoff = c.cutoff[i];
    if (!same || cutoff != last) {
      c.setupAt[i] = count;
      c.cutoff[count++] = cutoff;  // never ahead of i
      last = cutoff;
      same = true;
    } else {
      c.setupAt[i] = -1;
    }
  }
  if (count == 0) return;
  setupCutoff_ = last;
  setupType_ = filterType_;
  setupResonance_ = resonance_;
  for (int k = 0; k < count; ++k) c.angle[k] = Biquad::angle(c.cutoff[k]);
  sinCosRoundedBatch(c.angle, c.sine, c.cosine, count);
  c.sine[count] = c.cosine[count] = 0.0f;  // the spare lane of an odd count
  Biquad::setupRun(filterType_, c.sine, c.cosine, resonance_, count, c.coefficient[0], kChunk + 1);
}

namespace {

// Pan weights of the copies: they alternate sides, and with an odd count the last copy sits in
// the centre.
void copyWeights(float spread, int n, float* left, float* right) {
  float wL = f32(static_cast<double>(spread) * 0.5);
  float wR = f32(1.0 - wL);
  for (int j = 0; j < n; ++j) {
    if ((n & 1) != 0 && j == n - 1) wL = wR = 0.5f;
    left[j] = wL;
    right[j] = wR;
    wL = f32(1.0 - wL);
    wR = f32(1.0 - wR);
  }
}

}  // namespace

// The phases of copy j's three oscillators at each frame of the chunk, moved on by each frame's
// increment plus the copy's detune offset. The three run side by side, as their sums chain.
void SynthVoice::copyPhases(const Chunk& c, int j, double offset, int frames,
                            double (*at)[kChunk]) {
  double p0 = phase_[0][j];
  double p1 = phase_[1][j];
  double p2 = phase_[2][j];
  if (c.gliding) {
    for (int i = 0; i < frames; ++i) {
      at[0][i] = p0;
      at[1][i] = p1;
      at[2][i] = p2;
      p0 += static_cast<double>(c.increment[0][i]) + offset;
      p1 += static_cast<double>(c.increment[1][i]) + offset;
      p2 += static_cast<double>(c.increment[2][i]) + offset;
    }
  } else {
    const double s0 = static_cast<double>(c.steadyIncrement[0]) + offset;
    const double s1 = static_cast<double>(c.steadyIncrement[1]) + offset;
    const double s2 = static_cast<double>(c.steadyIncrement[2]) + offset;
    for (int i = 0; i < frames; ++i) {
      at[0][i] = p0;
      at[1][i] = p1;
      at[2][i] = p2;
      p0 += s0;
      p1 += s1;
      p2 += s2;
    }
  }
  phase_[0][j] = p0;
  phase_[1][j] = p1;
  phase_[2][j] = p2;
}

// copyPhases for copies j and j + 1 at once, the two copies in the lanes of double vectors:
// each lane's sums are the scalar ones. Two frames are moved on before they are stored, so that
// each store writes two frames of one oscillator of one copy.
void SynthVoice::copyPhasePair(const Chunk& c, int j, double offsetA, double offsetB, int frames,
                               double (*atA)[kChunk], double (*atB)[kChunk]) {
  __m128d p[kOscillators];
  for (int o = 0; o < kOscillators; ++o) p[o] = _mm_set_pd(phase_[o][j + 1], phase_[o][j]);
  const __m128d offset = _mm_set_pd(offsetB, offsetA);
  const auto step = [&](int o, int i) {
    const float increment = c.gliding ? c.increment[o][i] : c.steadyIncrement[o];
    return _mm_add_pd(_mm_set1_pd(increment), offset);
  };
  __m128d s[kOscillators];
  for (int o = 0; o < kOscillators; ++o) s[o] = step(o, 0);
  int i = 0;
  for (; i + 2 <= frames; i += 2) {
    for (int o = 0; o < kOscillators; ++o) {
      if (c.gliding) s[o] = step(o, i);
      const __m128d first = p[o];
      p[o] = _mm_add_pd(p[o], s[o]);
      if (c.gliding) s[o] = step(o, i + 1);
      _mm_storeu_pd(atA[o] + i, _mm_unpacklo_pd(first, p[o]));
      _mm_storeu_pd(atB[o] + i, _mm_unpackhi_pd(first, p[o]));
      p[o] = _mm_add_pd(p[o], s[o]);
    }
  }
  for (; i < frames; ++i) {
    for (int o = 0; o < kOscillators; ++o) {
      if (c.gliding) s[o] = step(o, i);
      _mm_storel_pd(atA[o] + i, p[o]);
      _mm_storeh_pd(atB[o] + i, p[o]);
      p[o] = _mm_add_pd(p[o], s[o]);
    }
  }
  for (int o = 0; o < kOscillators; ++o) {
    _mm_storel_pd(&phase_[o][j], p[o]);
    _mm_storeh_pd(&phase_[o][j + 1], p[o]);
  }
}

namespace {

using Values = const float (*)[SynthVoice::kChunk];

// One copy's three oscillators averaged and added to both sides' sums, from frame `i` on.
void mixFrames(Values value, double wL, double wR, float* sumL, float* sumR, int i, int frames) {
  for (; i < frames; ++i) {
    const double s = f32((static_cast<double>(value[2][i]) +
                          (static_cast<double>(value[1][i]) + value[0][i])) / 3.0);
    sumL[i] = f32(s * wL + sumL[i]);
    sumR[i] = f32(s * wR + sumR[i]);
  }
}


// mixFrames over as many whole vectors as fit; returns the frames done. The lanes go through the
// same operations in the same order.
template <typename D, typename F>
inline __attribute__((always_inline)) int mixLanes(Values value, double wL, double wR, float* sumL,
                                                   float* sumR, int frames) {
  constexpr int kWidth = sizeof(D) / sizeof(double);
  int i = 0;
  for (; i + kWidth <= frames; i += kWidth) {
    const D sum = loadLanes<D, F>(value[2] + i) + (loadLanes<D, F>(value[1] + i) + loadLanes<D, F>(value[0] + i));
    const D s = __builtin_convertvector(__builtin_convertvector(sum / 3.0, F), D);
    storeLanes<D, F>(sumL + i, s * wL + loadLanes<D, F>(sumL + i));
    storeLanes<D, F>(sumR + i, s * wR + loadLanes<D, F>(sumR + i));
  }
  return i;
}

__attribute__((target("avx2"))) int mixAvx2(Values v, double wL, double wR, float* l, float* r, int n) {
  return mixLanes<D4, F4>(v, wL, wR, l, r, n);
}
__attribute__((target("avx512f"))) int mixAvx512(Values v, double wL, double wR, float* l, float* r,
                                                 int n) {
  return mixLanes<D8, F8>(v, wL, wR, l, r, n);
}
int mixNone(Values, double, double, float*, float*, int) { return 0; }

void mixCopy(Values value, float wL, float wR, float* sumL, float* sumR, int frames) {
  using Run = int (*)(Values, double, double, float*, float*, int);
  static const Run wide = [] {
    switch (activeTrigIsa()) {
      case TrigIsa::kAvx512: return static_cast<Run>(mixAvx512);
      case TrigIsa::kAvx2: return static_cast<Run>(mixAvx2);
      default: return static_cast<Run>(mixNone);
    }
  }();
  const int done = wide(value, wL, wR, sumL, sumR, frames);
  mixFrames(value, wL, wR, sumL, sumR, done, frames);
}

}  // namespace

// Copy by copy over the chunk; each frame's sums still take the copies in order.
void SynthVoice::mixCopies(Chunk& c, int frames) {
  const int n = unison_;
  float weightL[kMaxUnison];
  float weightR[kMaxUnison];
  copyWeights(spread_, n, weightL, weightR);
  std::fill_n(c.sumL, frames, 0.0f);
  std::fill_n(c.sumR, frames, 0.0f);
  double at[2][kOscillators][kChunk];
  float value[kOscillators][kChunk];
  // Copy j runs j x detune / n periods per frame faster than copy 0. Two copies' phases move on
  // together; their waves are then mixed one copy after the other.
  for (int j = 0; j < n; j += 2) {
    const int copies = std::min(2, n - j);
    if (copies == 2) {
      copyPhasePair(c, j, j * detune_ / n, (j + 1) * detune_ / n, frames, at[0], at[1]);
    } else {
      copyPhases(c, j, j * detune_ / n, frames, at[0]);
    }
    for (int h = 0; h < copies; ++h) {
      for (int o = 0; o < kOscillators; ++o) waveRun(wave_[o], at[h][o], level_[o], value[o], frames);
      mixCopy(value, weightL[j + h], weightR[j + h], c.sumL, c.sumR, frames);
    }
  }
}

// Frame by frame, so that the noise draws come copy by copy and oscillators 1, 2, 3 in a copy.
void SynthVoice::mixCopiesDrawingNoise(Chunk& c, int frames) {
  const int n = unison_;
  float weightL[kMaxUnison];
  float weightR[kMaxUnison];
  copyWeights(spread_, n, weightL, weightR);
  std::array<double, kMaxUnison> offset;
  for (int j = 0; j < n; ++j) offset[j] = j * detune_ / n;
  for (int i = 0; i < frames; ++i) {
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int j = 0; j < n; ++j) {
      const float o1 = f32(static_cast<double>(waveValue(wave_[0], phase_[0][j], *lcg_)) * level_[0]);
      const float o2 = f32(static_cast<double>(waveValue(wave_[1], phase_[1][j], *lcg_)) * level_[1]);
      const float o3 = f32(static_cast<double>(waveValue(wave_[2], phase_[2][j], *lcg_)) * level_[2]);
      const double s = f32((static_cast<double>(o3) + (static_cast<double>(o2) + o1)) / 3.0);
      sumL = f32(s * weightL[j] + sumL);
      sumR = f32(s * weightR[j] + sumR);
      for (int o = 0; o < kOscillators; ++o) {
        const float increment = c.gliding ? c.increment[o][i] : c.steadyIncrement[o];
        phase_[o][j] += static_cast<double>(increment) + offset[j];
      }
    }
    c.sumL[i] = sumL;
    c.sumR[i] = sumR;
  }
}

// Single-precision division and product of floats round as the double ones rounded to float do.
void SynthVoice::envelopeSums(Chunk& c, int frames) const {
  const float n = static_cast<float>(unison_);
  for (int i = 0; i < frames; ++i) {
    c.sumL[i] = c.sumL[i] / n * c.amp[i];
    c.sumR[i] = c.sumR[i] / n * c.amp[i];
  }
}

FilterChunk SynthVoice::filterChunkOf(const Chunk& c) {
  return {c.sumL, c.sumR, c.setupAt, c.coefficient[0], kChunk + 1, &left_, &right_};
}

void SynthVoice::finishChunk(const Chunk& c, int frames, float gain, bool replace, float* buffer) {
  if (filtered()) {
    filterChunk(filterChunkOf(c), frames, gain, replace, buffer);
    return;
  }
  // Replacing adds to +0 as adding to a cleared buffer would, which turns a -0 into +0.
  const double g = gain;
  for (int i = 0; i < frames; ++i) {
    const float before = replace ? 0.0f : buffer[2 * i];
    buffer[2 * i] = f32(c.sumL[i] * g + before);
    const float beforeR = replace ? 0.0f : buffer[2 * i + 1];
    buffer[2 * i + 1] = f32(c.sumR[i] * g + beforeR);
  }
}

}  // namespace lanterns
