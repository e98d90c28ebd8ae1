// The synthesizer voice's waveforms; runs of phases go two at a time through double vectors.
#include "instruments/synth_oscillator.h"

#include <cmath>
#include <emmintrin.h>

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
inline __m128d roundToFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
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
    _mm_store_sd(reinterpret_cast<double*>(out + i), _mm_castps_pd(_mm_cvtpd_ps(v)));
  }
  for (; i < count; ++i) out[i] = f32(static_cast<double>(single(phase[i])) * level);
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
      for (int i = 0; i < count; ++i) out[i] = f32(static_cast<double>(out[i]) * l);
      return;
    case SynthVoice::kSaw: levelRun(sawPair, sawValue, phase, l, out, count); return;
    case SynthVoice::kSquare: levelRun(squarePair, squareValue, phase, l, out, count); return;
    case SynthVoice::kTriangle: levelRun(trianglePair, triangleValue, phase, l, out, count); return;
    default: {
      const float silent = f32(0.0 * l);
      for (int i = 0; i < count; ++i) out[i] = silent;
      return;
    }
  }
}

}  // namespace lanterns
