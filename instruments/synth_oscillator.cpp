// The synthesizer voice's waveforms; runs of phases go two at a time through double vectors.
#include "instruments/synth_oscillator.h"

#include <cmath>
#include <immintrin.h>

#include "engine/fast_trig.h"
#include "engine/maths.h"
#include "instruments/synth_voice.h"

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

// The vector forms below do the same operations in the same order, lane by lane.
inline __m128d select(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// std::floor for every finite double, without SSE4.1: below 2^52 in magnitude, adding and taking
// away 2^52 rounds to an integer, and 1 comes off where that rounded up; from 2^52 on every double
// is an integer. The sign bit put back keeps floor(-0) = -0.
inline __m128d floorPair(__m128d x) {
  const __m128d big = _mm_set1_pd(4503599627370496.0);
  const __m128d signBit = _mm_set1_pd(-0.0);
  const __m128d sign = _mm_and_pd(signBit, x);
  const __m128d shift = _mm_or_pd(big, sign);
  __m128d r = _mm_sub_pd(_mm_add_pd(x, shift), shift);
  r = _mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(r, x), _mm_set1_pd(1.0)));
  r = _mm_or_pd(r, sign);
  return select(_mm_cmplt_pd(_mm_andnot_pd(signBit, x), big), r, x);
}

// std::trunc: the floor of the magnitude with the sign put back.
inline __m128d truncPair(__m128d x) {
  const __m128d signBit = _mm_set1_pd(-0.0);
  return _mm_or_pd(floorPair(_mm_andnot_pd(signBit, x)), _mm_and_pd(signBit, x));
}

inline __m128d sawPair(__m128d p) {
  return roundToFloat(_mm_sub_pd(_mm_sub_pd(p, floorPair(p)), _mm_set1_pd(0.5)));
}

inline __m128d squarePair(__m128d p) {
  const __m128d low = _mm_cmplt_pd(_mm_sub_pd(p, floorPair(p)), _mm_set1_pd(0.5));
  return select(low, _mm_set1_pd(1.0), _mm_set1_pd(-1.0));
}

inline __m128d trianglePair(__m128d p) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d two = _mm_set1_pd(2.0);
  // fmodF(f32(phase), 2): a - b trunc(a / b) with a and b widened floats.
  const __m128d q = roundToFloat(p);
  __m128d a = roundToFloat(_mm_sub_pd(q, _mm_mul_pd(two, truncPair(_mm_div_pd(q, two)))));
  a = select(_mm_cmpgt_pd(a, one), roundToFloat(_mm_sub_pd(two, a)), a);
  return roundToFloat(_mm_mul_pd(_mm_sub_pd(a, _mm_set1_pd(0.5)), two));
}

// out[i] = f32(wave(phase[i]) x level), two at a time and the odd last one alone.
template <typename Pair, typename Single>
void levelRun(Pair pair, Single single, const double* phase, double level, float* out, int count) {
  const __m128d l = _mm_set1_pd(level);
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d v = _mm_mul_pd(pair(_mm_loadu_pd(phase + i)), l);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_castps_si128(_mm_cvtpd_ps(v)));
  }
  for (; i < count; ++i) out[i] = f32(static_cast<double>(single(phase[i])) * level);
}

// ---- Four and eight lanes, for processors that have them ----
// The same operations as the pairs, lane by lane; the rounding instructions give floor and trunc
// exactly. Nothing here may be fused: these targets keep the build's no-contraction rule.

LANTERNS_AVX2 inline __m256d fraction4(__m256d p) {
  return _mm256_sub_pd(p, _mm256_round_pd(p, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
LANTERNS_AVX2 inline __m256d saw4(__m256d p) {
  return roundToFloat(_mm256_sub_pd(fraction4(p), _mm256_set1_pd(0.5)));
}
LANTERNS_AVX2 inline __m256d square4(__m256d p) {
  const __m256d low = _mm256_cmp_pd(fraction4(p), _mm256_set1_pd(0.5), _CMP_LT_OQ);
  return _mm256_blendv_pd(_mm256_set1_pd(-1.0), _mm256_set1_pd(1.0), low);
}
LANTERNS_AVX2 inline __m256d triangle4(__m256d p) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d q = roundToFloat(p);
  const __m256d whole = _mm256_round_pd(_mm256_div_pd(q, two), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  __m256d a = roundToFloat(_mm256_sub_pd(q, _mm256_mul_pd(two, whole)));
  a = _mm256_blendv_pd(a, roundToFloat(_mm256_sub_pd(two, a)), _mm256_cmp_pd(a, one, _CMP_GT_OQ));
  return roundToFloat(_mm256_mul_pd(_mm256_sub_pd(a, _mm256_set1_pd(0.5)), two));
}

// The frames a run of four covers; the caller finishes the rest.
template <__m256d (*Wave)(__m256d)>
LANTERNS_AVX2 int levelRun4(const double* phase, double level, float* out, int count) {
  const __m256d l = _mm256_set1_pd(level);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(Wave(_mm256_loadu_pd(phase + i)), l)));
  }
  return i;
}

LANTERNS_AVX2 int shapeRunAvx2(int wave, const double* phase, double level, float* out, int count) {
  switch (wave) {
    case SynthVoice::kSaw: return levelRun4<saw4>(phase, level, out, count);
    case SynthVoice::kSquare: return levelRun4<square4>(phase, level, out, count);
    default: return levelRun4<triangle4>(phase, level, out, count);
  }
}

// The all-lanes masked forms: the plain ones start from an undefined vector, which this compiler
// warns about.
constexpr __mmask8 kAll = 0xFF;
LANTERNS_AVX512 inline __m512d floor8(__m512d v) {
  return _mm512_maskz_roundscale_pd(kAll, v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
LANTERNS_AVX512 inline __m512d fraction8(__m512d p) {
  return _mm512_sub_pd(p, floor8(p));
}
LANTERNS_AVX512 inline __m512d saw8(__m512d p) {
  return roundToFloat(_mm512_sub_pd(fraction8(p), _mm512_set1_pd(0.5)));
}
LANTERNS_AVX512 inline __m512d square8(__m512d p) {
  const __mmask8 low = _mm512_cmp_pd_mask(fraction8(p), _mm512_set1_pd(0.5), _CMP_LT_OQ);
  return _mm512_mask_blend_pd(low, _mm512_set1_pd(-1.0), _mm512_set1_pd(1.0));
}
LANTERNS_AVX512 inline __m512d triangle8(__m512d p) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d two = _mm512_set1_pd(2.0);
  const __m512d q = roundToFloat(p);
  const __m512d whole = _mm512_maskz_roundscale_pd(kAll, _mm512_div_pd(q, two), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  __m512d a = roundToFloat(_mm512_sub_pd(q, _mm512_mul_pd(two, whole)));
  const __mmask8 high = _mm512_cmp_pd_mask(a, one, _CMP_GT_OQ);
  a = _mm512_mask_blend_pd(high, a, roundToFloat(_mm512_sub_pd(two, a)));
  return roundToFloat(_mm512_mul_pd(_mm512_sub_pd(a, _mm512_set1_pd(0.5)), two));
}

template <__m512d (*Wave)(__m512d)>
LANTERNS_AVX512 int levelRun8(const double* phase, double level, float* out, int count) {
  const __m512d l = _mm512_set1_pd(level);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_ps(out + i, narrowToFloat(_mm512_mul_pd(Wave(_mm512_loadu_pd(phase + i)), l)));
  }
  return i;
}

LANTERNS_AVX512 int shapeRunAvx512(int wave, const double* phase, double level, float* out, int count) {
  switch (wave) {
    case SynthVoice::kSaw: return levelRun8<saw8>(phase, level, out, count);
    case SynthVoice::kSquare: return levelRun8<square8>(phase, level, out, count);
    default: return levelRun8<triangle8>(phase, level, out, count);
  }
}

int shapeRunNone(int, const double*, double, float*, int) { return 0; }

// Saw, square or triangle: the widest run the chosen instruction set has, then pairs for the rest.
void shapeRun(int wave, const double* phase, double level, float* out, int count) {
  using Run = int (*)(int, const double*, double, float*, int);
  static const Run wide = pickForIsa<Run>(shapeRunNone, shapeRunAvx2, shapeRunAvx512);
  const int done = wide(wave, phase, level, out, count);
  phase += done;
  out += done;
  count -= done;
  switch (wave) {
    case SynthVoice::kSaw: levelRun(sawPair, sawValue, phase, level, out, count); return;
    case SynthVoice::kSquare: levelRun(squarePair, squareValue, phase, level, out, count); return;
    default: levelRun(trianglePair, triangleValue, phase, level, out, count); return;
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
