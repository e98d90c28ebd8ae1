// The voice's unison copies: their pan weights, phases, waves and the mix of both sides.
#include "instruments/synth_voice.h"

#include <algorithm>
#include <immintrin.h>

#include "engine/simd.h"
#include "instruments/float_lanes.h"
#include "instruments/synth_oscillator.h"

// Vector types cross no call here: their helpers are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanterns {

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

LANTERNS_AVX2 int mixAvx2(Values v, double wL, double wR, float* l, float* r, int n) {
  return mixLanes<D4, F4>(v, wL, wR, l, r, n);
}
LANTERNS_AVX512 int mixAvx512(Values v, double wL, double wR, float* l, float* r,
                                                 int n) {
  return mixLanes<D8, F8>(v, wL, wR, l, r, n);
}
int mixNone(Values, double, double, float*, float*, int) { return 0; }

void mixCopy(Values value, float wL, float wR, float* sumL, float* sumR, int frames) {
  using Run = int (*)(Values, double, double, float*, float*, int);
  static const Run wide = pickForIsa<Run>(mixNone, mixAvx2, mixAvx512);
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

}  // namespace lanterns
