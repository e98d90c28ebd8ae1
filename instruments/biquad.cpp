// Filter set-ups of the synthesizer voice over runs, in the lanes of double or float vectors.
#include <cstring>
#include <emmintrin.h>

#include "engine/simd.h"
#include "instruments/biquad.h"
#include "instruments/float_lanes.h"

// Vector types cross no call here: their helpers are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanterns {

namespace {

// Two set-ups at a time with SSE2; the odd last one fills a spare lane.
void setupPairs(int type, const float* sine, const float* cosine, double twoQ, int k, int count,
                float* out, int stride) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d minusTwo = _mm_set1_pd(-2.0);
  const __m128d signBit = _mm_set1_pd(-0.0);
  const __m128d q2 = _mm_set1_pd(twoQ);
  const auto negate = [&](__m128d v) { return _mm_xor_pd(v, signBit); };
  for (; k < count; k += 2) {
    const __m128d sn = loadPair(sine + k);
    const __m128d cs = loadPair(cosine + k);
    const __m128d alpha = roundToFloat(_mm_div_pd(sn, q2));
    __m128d b0, b1, b2;
    switch (type) {
      case Biquad::kLowPass:
        b0 = roundToFloat(_mm_div_pd(_mm_sub_pd(one, cs), two));
        b1 = roundToFloat(_mm_sub_pd(one, cs));
        b2 = b0;
        break;
      case Biquad::kHighPass:
        b0 = roundToFloat(_mm_div_pd(_mm_add_pd(one, cs), two));
        b1 = roundToFloat(negate(_mm_add_pd(one, cs)));
        b2 = b0;
        break;
      case Biquad::kBandPassPeakQ:
        b0 = roundToFloat(_mm_div_pd(sn, two));
        b1 = _mm_setzero_pd();
        b2 = roundToFloat(_mm_div_pd(negate(sn), two));
        break;
      case Biquad::kBandPass: b0 = alpha; b1 = _mm_setzero_pd(); b2 = negate(alpha); break;
      case Biquad::kNotch: b0 = one; b1 = roundToFloat(_mm_mul_pd(minusTwo, cs)); b2 = one; break;
      default:  // all-pass
        b0 = roundToFloat(_mm_sub_pd(one, alpha));
        b1 = roundToFloat(_mm_mul_pd(minusTwo, cs));
        b2 = roundToFloat(_mm_add_pd(one, alpha));
        break;
    }
    const __m128d a0 = roundToFloat(_mm_add_pd(one, alpha));
    const __m128d a1 = roundToFloat(_mm_mul_pd(minusTwo, cs));
    const __m128d a2 = roundToFloat(_mm_sub_pd(one, alpha));
    const __m128d c[5] = {_mm_div_pd(b0, a0), _mm_div_pd(b1, a0), _mm_div_pd(b2, a0),
                          _mm_div_pd(a1, a0), _mm_div_pd(a2, a0)};
    for (int m = 0; m < 5; ++m) {
      storePair(out + m * stride + k, c[m]);
    }
  }
}

// The same set-ups in single-precision lanes, for the wider instruction sets. Every step takes
// two floats (2 q is one too: doubling is exact) and rounds once to float, which gives what the
// double step rounded to float gives: for one operation of two floats, the double rounding is
// harmless. `F` holds floats; returns where the set-ups done from `k` on end.
template <typename F>
inline __attribute__((always_inline)) int setupLanes(int type, const float* sine,
                                                     const float* cosine, float twoQ, int k,
                                                     int count, float* out, int stride) {
  constexpr int kWidth = sizeof(F) / sizeof(float);
  const F zero = {};
  const F one = zero + 1.0f;
  for (; k + kWidth <= count; k += kWidth) {
    F sn, cs;
    std::memcpy(&sn, sine + k, sizeof sn);
    std::memcpy(&cs, cosine + k, sizeof cs);
    const F alpha = sn / twoQ;
    F b0, b1, b2;
    switch (type) {
      case Biquad::kLowPass:
        b0 = (1.0f - cs) / 2.0f;
        b1 = 1.0f - cs;
        b2 = b0;
        break;
      case Biquad::kHighPass:
        b0 = (1.0f + cs) / 2.0f;
        b1 = -(1.0f + cs);
        b2 = b0;
        break;
      case Biquad::kBandPassPeakQ:
        b0 = sn / 2.0f;
        b1 = zero;
        b2 = -sn / 2.0f;
        break;
      case Biquad::kBandPass: b0 = alpha; b1 = zero; b2 = -alpha; break;
      case Biquad::kNotch: b0 = one; b1 = -2.0f * cs; b2 = one; break;
      default:  // all-pass
        b0 = 1.0f - alpha;
        b1 = -2.0f * cs;
        b2 = 1.0f + alpha;
        break;
    }
    const F a0 = 1.0f + alpha;
    const F c[5] = {b0 / a0, b1 / a0, b2 / a0, -2.0f * cs / a0, (1.0f - alpha) / a0};
    for (int m = 0; m < 5; ++m) std::memcpy(out + m * stride + k, &c[m], sizeof c[m]);
  }
  return k;
}

__attribute__((target("avx2"))) int setupAvx2(int type, const float* sine, const float* cosine,
                                              float twoQ, int count, float* out, int stride) {
  return setupLanes<F8>(type, sine, cosine, twoQ, 0, count, out, stride);
}
__attribute__((target("avx512f"))) int setupAvx512(int type, const float* sine, const float* cosine,
                                                   float twoQ, int count, float* out, int stride) {
  const int k = setupLanes<F16>(type, sine, cosine, twoQ, 0, count, out, stride);
  return setupLanes<F8>(type, sine, cosine, twoQ, k, count, out, stride);
}
int setupNone(int, const float*, const float*, float, int, float*, int) { return 0; }

}  // namespace

void Biquad::setupRun(int type, const float* sine, const float* cosine, float q, int count,
                      float* out, int stride) {
  using Run = int (*)(int, const float*, const float*, float, int, float*, int);
  static const Run wide = pickForIsa<Run>(setupNone, setupAvx2, setupAvx512);
  const double twoQ = 2.0 * static_cast<double>(q);
  const int done = wide(type, sine, cosine, static_cast<float>(twoQ), count, out, stride);
  setupPairs(type, sine, cosine, twoQ, done, count, out, stride);
}

}  // namespace lanterns
