// The synthesizer voice's waveforms; runs of phases go through double vectors, two, four or eight at a time.
#include "instruments/synth_oscillator.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "engine/fast_trig.h"
#include "engine/maths.h"
#include "engine/simd.h"
#include "instruments/synth_voice.h"

// Vector types cross no call here: the lane helpers are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanterns {

namespace {

// 2 x 3.14f is a little short of 2 pi: one cycle takes 1.0005 periods.
inline double sineAngle(double phase) { return phase * static_cast<double>(3.14f) * 2.0; }
inline float sawValue(double phase) { return f32(phase - std::floor(phase) - 0.5); }
inline float squareValue(double phase) { return phase - std::floor(phase) < 0.5 ? 1.0f : -1.0f; }
// Period 2: the triangle sounds an octave below the other waves.
inline float triangleValue(double phase) {
  float a = fmodF(f32(phase), 2.0f);
  if (a > 1.0f) a = f32(2.0 - a);
  return f32((static_cast<double>(a) - 0.5) * 2.0);
}

// ---- The same waves over lanes of doubles ----
// Each wave is written once, over a lane set that gives floor, trunc and the rounding to float;
// the rest is the vector types' own arithmetic, lane by lane the same operations in the same order as
// the single values above. Nothing is fused: the targets keep the build's no-contraction rule.

// floor and trunc by hand, for every width alike (the vector types' arithmetic compiles for any
// target): below 2^52 in magnitude, adding and taking away 2^52 rounds to an integer, and 1 comes
// off where that rounded up; from 2^52 on every double is an integer. The sign bit put back keeps
// floor(-0) = -0. The float rounding is the conversion there and back.
template <class DoubleLanes, class IntLanes, class FloatLanes>
struct LaneSet {
  using D = DoubleLanes;
  using L = IntLanes;
  using F = FloatLanes;
  static inline __attribute__((always_inline)) D floor(D x) {
    const L signBit = L{} + INT64_MIN;
    const L sign = (L)x & signBit;
    const D shift = (D)((L)(D{} + 4503599627370496.0) | sign);
    D r = (x + shift) - shift;
    r = r - (D)((L)(D{} + 1.0) & (r > x));
    r = (D)((L)r | sign);
    return (D)((L)x & ~signBit) < 4503599627370496.0 ? r : x;
  }
  // std::trunc: the floor of the magnitude with the sign put back.
  static inline __attribute__((always_inline)) D trunc(D x) {
    const L signBit = L{} + INT64_MIN;
    return (D)((L)floor((D)((L)x & ~signBit)) | ((L)x & signBit));
  }
  static inline __attribute__((always_inline)) D round(D v) {
    return __builtin_convertvector(__builtin_convertvector(v, F), D);
  }
};
using Lanes2 = LaneSet<D2, L2, F2>;

// The wider sets have floor and trunc as instructions. Those take their vectors by reference, so
// that a lane template without the target may call them; the entry points below are flattened
// into code for the target, where they are inlined.
template <int kMode>
LANTERNS_AVX2 inline void roundLanes(const D4& x, D4& r) { r = (D4)_mm256_round_pd((__m256d)x, kMode); }
template <int kMode>
LANTERNS_AVX512 inline void roundLanes(const D8& x, D8& r) { r = (D8)_mm512_maskz_roundscale_pd(0xFF, (__m512d)x, kMode); }
template <class DoubleLanes, class IntLanes, class FloatLanes>
struct WideLaneSet : LaneSet<DoubleLanes, IntLanes, FloatLanes> {
  using D = DoubleLanes;
  static inline __attribute__((always_inline)) D floor(D x) {
    D r;
    roundLanes<_MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC>(x, r);
    return r;
  }
  static inline __attribute__((always_inline)) D trunc(D x) {
    D r;
    roundLanes<_MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC>(x, r);
    return r;
  }
};
using Lanes4 = WideLaneSet<D4, L4, F4>;
using Lanes8 = WideLaneSet<D8, L8, F8>;

template <class L>
inline __attribute__((always_inline)) typename L::D sawLanes(typename L::D p) {
  return L::round(p - L::floor(p) - 0.5);
}
template <class L>
inline __attribute__((always_inline)) typename L::D squareLanes(typename L::D p) {
  using D = typename L::D;
  return p - L::floor(p) < 0.5 ? D{} + 1.0 : D{} - 1.0;
}
template <class L>
inline __attribute__((always_inline)) typename L::D triangleLanes(typename L::D p) {
  // fmodF(f32(phase), 2): a - b trunc(a / b) with a and b widened floats.
  const typename L::D q = L::round(p);
  typename L::D a = L::round(q - 2.0 * L::trunc(q / 2.0));
  a = a > 1.0 ? L::round(2.0 - a) : a;
  return L::round((a - 0.5) * 2.0);
}

// out[i] = f32(wave(phase[i]) x level) for the frames whole lane sets cover; gives how many.
template <class L, typename L::D (*Wave)(typename L::D)>
inline __attribute__((always_inline)) int levelRunOf(const double* phase, double level, float* out, int count) {
  constexpr int kWidth = sizeof(typename L::D) / sizeof(double);
  int i = 0;
  for (; i + kWidth <= count; i += kWidth) {
    typename L::D p;
    std::memcpy(&p, phase + i, sizeof p);
    const typename L::F v = __builtin_convertvector(Wave(p) * level, typename L::F);
    std::memcpy(out + i, &v, sizeof v);
  }
  return i;
}

template <class L>
inline __attribute__((always_inline)) int shapeRunOf(int wave, const double* phase, double level, float* out,
                                                     int count) {
  switch (wave) {
    case SynthVoice::kSaw: return levelRunOf<L, sawLanes<L>>(phase, level, out, count);
    case SynthVoice::kSquare: return levelRunOf<L, squareLanes<L>>(phase, level, out, count);
    default: return levelRunOf<L, triangleLanes<L>>(phase, level, out, count);
  }
}

[[gnu::flatten]] int shapeRunSse2(int wave, const double* phase, double level, float* out, int count) {
  return shapeRunOf<Lanes2>(wave, phase, level, out, count);
}
[[gnu::flatten]] LANTERNS_AVX2 int shapeRunAvx2(int wave, const double* phase, double level, float* out, int count) {
  return shapeRunOf<Lanes4>(wave, phase, level, out, count);
}
[[gnu::flatten]] LANTERNS_AVX512 int shapeRunAvx512(int wave, const double* phase, double level, float* out,
                                                    int count) {
  return shapeRunOf<Lanes8>(wave, phase, level, out, count);
}

// Saw, square or triangle: the widest lanes the chosen instruction set has, then pairs, then the
// odd last frame alone.
void shapeRun(int wave, const double* phase, double level, float* out, int count) {
  using Run = int (*)(int, const double*, double, float*, int);
  static const Run wide = pickForIsa<Run>(shapeRunSse2, shapeRunAvx2, shapeRunAvx512);
  int done = wide(wave, phase, level, out, count);
  done += shapeRunSse2(wave, phase + done, level, out + done, count - done);
  for (int i = done; i < count; ++i) {
    const float value = wave == SynthVoice::kSaw      ? sawValue(phase[i])
                        : wave == SynthVoice::kSquare ? squareValue(phase[i])
                                                      : triangleValue(phase[i]);
    out[i] = f32(static_cast<double>(value) * level);
  }
}

}  // namespace

float waveValue(int wave, double phase, Lcg& lcg) {
  switch (wave) {
    case SynthVoice::kSilence: return 0.0f;
    case SynthVoice::kSine: return sinRounded(sineAngle(phase));
    case SynthVoice::kSaw: return sawValue(phase);
    case SynthVoice::kSquare: return squareValue(phase);
    case SynthVoice::kNoise: return lcg.signedDraw();
    case SynthVoice::kTriangle: return triangleValue(phase);
    // Waveform bytes past the table play silence.
    default: return 0.0f;
  }
}

void waveRun(int wave, double* phase, float level, float* out, int count) {
  const double l = level;
  switch (wave) {
    case SynthVoice::kSine:
      for (int i = 0; i < count; ++i) phase[i] = sineAngle(phase[i]);
      sinRoundedBatch(phase, out, count);
      // A product of two floats rounds in single precision as the double one rounded to float.
      for (int i = 0; i < count; ++i) out[i] = out[i] * level;
      return;
    case SynthVoice::kSaw:
    case SynthVoice::kSquare:
    case SynthVoice::kTriangle: shapeRun(wave, phase, l, out, count); return;
    default: {
      const float silent = f32(0.0 * l);
      for (int i = 0; i < count; ++i) out[i] = silent;
      return;
    }
  }
}

}  // namespace lanterns
