// The synthesizer voice's waveforms: each in its plain form, and saw, square and triangle once over vector lanes.
#include "instruments/synth_oscillator.h"

#include <cmath>
#include <immintrin.h>

#include "engine/fast_trig.h"
#include "engine/maths.h"
#include "engine/simd.h"
#include "instruments/synth_voice.h"

// The lane helpers are all inlined into the entry point of their instruction set.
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

// ---- The same waves in vector lanes ----
// Saw, square and triangle are written once below over a set of lane operations: two doubles
// with SSE2, four with AVX2, eight with AVX-512. Lane by lane each equals its plain form above
// (sawValue, squareValue, triangleValue): the same operations in the same order, rounded to float
// at the same places. Nothing here may be fused: the wider targets keep the build's
// no-contraction rule. Each entry point below has everything under it inlined (flatten), so the
// lane operations compile for its instruction set and no vector crosses a call.
#define LANTERNS_LANE_OP static inline
#define LANTERNS_AVX2 __attribute__((target("avx2")))
#define LANTERNS_AVX512 __attribute__((target("avx512f")))

struct PairLanes {
  using V = __m128d;
  static constexpr int kWidth = 2;
  LANTERNS_LANE_OP V load(const double* p) { return _mm_loadu_pd(p); }
  LANTERNS_LANE_OP void storeFloats(float* out, V v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(_mm_cvtpd_ps(v)));
  }
  LANTERNS_LANE_OP V round(V v) { return roundToFloat(v); }
  LANTERNS_LANE_OP V select(V mask, V yes, V no) {
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
  }
  // std::floor for every finite double, without SSE4.1: below 2^52 in magnitude, adding and
  // taking away 2^52 rounds to an integer, and 1 comes off where that rounded up; from 2^52 on
  // every double is an integer. The sign bit put back keeps floor(-0) = -0.
  LANTERNS_LANE_OP V floor(V x) {
    const V big = _mm_set1_pd(4503599627370496.0);
    const V signBit = _mm_set1_pd(-0.0);
    const V sign = _mm_and_pd(signBit, x);
    const V shift = _mm_or_pd(big, sign);
    V r = _mm_sub_pd(_mm_add_pd(x, shift), shift);
    r = _mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(r, x), _mm_set1_pd(1.0)));
    r = _mm_or_pd(r, sign);
    return select(_mm_cmplt_pd(_mm_andnot_pd(signBit, x), big), r, x);
  }
  // std::trunc: the floor of the magnitude with the sign put back.
  LANTERNS_LANE_OP V trunc(V x) {
    const V signBit = _mm_set1_pd(-0.0);
    return _mm_or_pd(floor(_mm_andnot_pd(signBit, x)), _mm_and_pd(signBit, x));
  }
  LANTERNS_LANE_OP V ifLess(V a, double b, V yes, V no) { return select(_mm_cmplt_pd(a, _mm_set1_pd(b)), yes, no); }
  LANTERNS_LANE_OP V ifGreater(V a, double b, V yes, V no) {
    return select(_mm_cmpgt_pd(a, _mm_set1_pd(b)), yes, no);
  }
};

// The rounding instructions give floor and trunc exactly.
struct FourLanes {
  using V = __m256d;
  static constexpr int kWidth = 4;
  LANTERNS_AVX2 LANTERNS_LANE_OP V load(const double* p) { return _mm256_loadu_pd(p); }
  LANTERNS_AVX2 LANTERNS_LANE_OP void storeFloats(float* out, V v) { _mm_storeu_ps(out, _mm256_cvtpd_ps(v)); }
  LANTERNS_AVX2 LANTERNS_LANE_OP V round(V v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
  LANTERNS_AVX2 LANTERNS_LANE_OP V floor(V v) {
    return _mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  LANTERNS_AVX2 LANTERNS_LANE_OP V trunc(V v) { return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  LANTERNS_AVX2 LANTERNS_LANE_OP V ifLess(V a, double b, V yes, V no) {
    return _mm256_blendv_pd(no, yes, _mm256_cmp_pd(a, _mm256_set1_pd(b), _CMP_LT_OQ));
  }
  LANTERNS_AVX2 LANTERNS_LANE_OP V ifGreater(V a, double b, V yes, V no) {
    return _mm256_blendv_pd(no, yes, _mm256_cmp_pd(a, _mm256_set1_pd(b), _CMP_GT_OQ));
  }
};

// The all-lanes masked forms: the plain ones start from an undefined vector, which this compiler
// warns about.
struct EightLanes {
  using V = __m512d;
  static constexpr int kWidth = 8;
  static constexpr __mmask8 kAll = 0xFF;
  LANTERNS_AVX512 LANTERNS_LANE_OP V load(const double* p) { return _mm512_loadu_pd(p); }
  LANTERNS_AVX512 LANTERNS_LANE_OP __m256 toFloats(V v) { return _mm512_maskz_cvtpd_ps(kAll, v); }
  LANTERNS_AVX512 LANTERNS_LANE_OP void storeFloats(float* out, V v) { _mm256_storeu_ps(out, toFloats(v)); }
  LANTERNS_AVX512 LANTERNS_LANE_OP V round(V v) { return _mm512_maskz_cvtps_pd(kAll, toFloats(v)); }
  LANTERNS_AVX512 LANTERNS_LANE_OP V floor(V v) {
    return _mm512_maskz_roundscale_pd(kAll, v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  LANTERNS_AVX512 LANTERNS_LANE_OP V trunc(V v) {
    return _mm512_maskz_roundscale_pd(kAll, v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
  LANTERNS_AVX512 LANTERNS_LANE_OP V ifLess(V a, double b, V yes, V no) {
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a, _mm512_set1_pd(b), _CMP_LT_OQ), no, yes);
  }
  LANTERNS_AVX512 LANTERNS_LANE_OP V ifGreater(V a, double b, V yes, V no) {
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a, _mm512_set1_pd(b), _CMP_GT_OQ), no, yes);
  }
};

// sawValue lane by lane.
template <typename L>
inline typename L::V sawLanes(typename L::V p) {
  return L::round((p - L::floor(p)) - 0.5);
}

// squareValue lane by lane.
template <typename L>
inline typename L::V squareLanes(typename L::V p) {
  using V = typename L::V;
  const V zero = {};
  return L::ifLess(p - L::floor(p), 0.5, zero + 1.0, zero - 1.0);
}

// triangleValue lane by lane; fmodF(f32(phase), 2) is a - b trunc(a / b) with a and b widened floats.
template <typename L>
inline typename L::V triangleLanes(typename L::V p) {
  using V = typename L::V;
  const V q = L::round(p);
  V a = L::round(q - 2.0 * L::trunc(q / 2.0));
  a = L::ifGreater(a, 1.0, L::round(2.0 - a), a);
  return L::round((a - 0.5) * 2.0);
}

// out[i] = f32(wave(phase[i]) x level) over as many whole vectors as fit; returns the frames done.
template <typename L, int kWave>
inline int levelLanes(const double* phase, double level, float* out, int count) {
  int i = 0;
  for (; i + L::kWidth <= count; i += L::kWidth) {
    const typename L::V p = L::load(phase + i);
    if constexpr (kWave == SynthVoice::kSaw) {
      L::storeFloats(out + i, sawLanes<L>(p) * level);
    } else if constexpr (kWave == SynthVoice::kSquare) {
      L::storeFloats(out + i, squareLanes<L>(p) * level);
    } else {
      L::storeFloats(out + i, triangleLanes<L>(p) * level);
    }
  }
  return i;
}

template <typename L>
inline int shapeLanes(int wave, const double* phase, double level, float* out, int count) {
  switch (wave) {
    case SynthVoice::kSaw: return levelLanes<L, SynthVoice::kSaw>(phase, level, out, count);
    case SynthVoice::kSquare: return levelLanes<L, SynthVoice::kSquare>(phase, level, out, count);
    default: return levelLanes<L, SynthVoice::kTriangle>(phase, level, out, count);
  }
}

[[gnu::flatten]] int shapeRunPairs(int wave, const double* phase, double level, float* out, int count) {
  return shapeLanes<PairLanes>(wave, phase, level, out, count);
}
[[gnu::flatten]] LANTERNS_AVX2 int shapeRunAvx2(int wave, const double* phase, double level, float* out, int count) {
  return shapeLanes<FourLanes>(wave, phase, level, out, count);
}
[[gnu::flatten]] LANTERNS_AVX512 int shapeRunAvx512(int wave, const double* phase, double level, float* out, int count) {
  return shapeLanes<EightLanes>(wave, phase, level, out, count);
}
int shapeRunNone(int, const double*, double, float*, int) { return 0; }
#undef LANTERNS_LANE_OP
#undef LANTERNS_AVX2
#undef LANTERNS_AVX512

// Saw, square or triangle: the widest run the chosen instruction set has, then pairs, then the
// odd last one in the plain form.
void shapeRun(int wave, const double* phase, double level, float* out, int count) {
  using Run = int (*)(int, const double*, double, float*, int);
  static const Run wide = pickForIsa<Run>(shapeRunNone, shapeRunAvx2, shapeRunAvx512);
  int i = wide(wave, phase, level, out, count);
  i += shapeRunPairs(wave, phase + i, level, out + i, count - i);
  for (; i < count; ++i) {
    const float v = wave == SynthVoice::kSaw      ? sawValue(phase[i])
                    : wave == SynthVoice::kSquare ? squareValue(phase[i])
                                                  : triangleValue(phase[i]);
    out[i] = f32(static_cast<double>(v) * level);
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
