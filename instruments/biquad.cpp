// Filter set-ups of the synthesizer voice over runs, in the lanes of double vectors.
#include <emmintrin.h>

#include "engine/fast_trig.h"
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

// The same operations on vectors of `D` (doubles) and `F` (as many floats), for the wider
// instruction sets. Returns the set-ups done.
template <typename D, typename F>
inline __attribute__((always_inline)) int setupLanes(int type, const float* sine,
                                                     const float* cosine, double twoQ, int count,
                                                     float* out, int stride) {
  constexpr int kWidth = sizeof(D) / sizeof(double);
  const D zero = {};
  const D one = zero + 1.0;
  int k = 0;
  for (; k + kWidth <= count; k += kWidth) {
    const D sn = loadLanes<D, F>(sine + k);
    const D cs = loadLanes<D, F>(cosine + k);
    const D alpha = roundLanes<D, F>(sn / twoQ);
    D b0, b1, b2;
    switch (type) {
      case Biquad::kLowPass:
        b0 = roundLanes<D, F>((1.0 - cs) / 2.0);
        b1 = roundLanes<D, F>(1.0 - cs);
        b2 = b0;
        break;
      case Biquad::kHighPass:
        b0 = roundLanes<D, F>((1.0 + cs) / 2.0);
        b1 = roundLanes<D, F>(-(1.0 + cs));
        b2 = b0;
        break;
      case Biquad::kBandPassPeakQ:
        b0 = roundLanes<D, F>(sn / 2.0);
        b1 = zero;
        b2 = roundLanes<D, F>(-sn / 2.0);
        break;
      case Biquad::kBandPass: b0 = alpha; b1 = zero; b2 = -alpha; break;
      case Biquad::kNotch: b0 = one; b1 = roundLanes<D, F>(-2.0 * cs); b2 = one; break;
      default:  // all-pass
        b0 = roundLanes<D, F>(1.0 - alpha);
        b1 = roundLanes<D, F>(-2.0 * cs);
        b2 = roundLanes<D, F>(1.0 + alpha);
        break;
    }
    const D a0 = roundLanes<D, F>(1.0 + alpha);
    const D a1 = roundLanes<D, F>(-2.0 * cs);
    const D a2 = roundLanes<D, F>(1.0 - alpha);
    const D c[5] = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    for (int m = 0; m < 5; ++m) storeLanes<D, F>(out + m * stride + k, c[m]);
  }
  return k;
}

typedef double D4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef double D8 __attribute__((vector_size(64)));
typedef float F8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) int setupAvx2(int type, const float* sine, const float* cosine,
                                              double twoQ, int count, float* out, int stride) {
  return setupLanes<D4, F4>(type, sine, cosine, twoQ, count, out, stride);
}
__attribute__((target("avx512f"))) int setupAvx512(int type, const float* sine, const float* cosine,
                                                   double twoQ, int count, float* out, int stride) {
  return setupLanes<D8, F8>(type, sine, cosine, twoQ, count, out, stride);
}
int setupNone(int, const float*, const float*, double, int, float*, int) { return 0; }

}  // namespace

void Biquad::setupRun(int type, const float* sine, const float* cosine, float q, int count,
                      float* out, int stride) {
  using Run = int (*)(int, const float*, const float*, double, int, float*, int);
  static const Run wide = [] {
    switch (activeTrigIsa()) {
      case TrigIsa::kAvx512: return static_cast<Run>(setupAvx512);
      case TrigIsa::kAvx2: return static_cast<Run>(setupAvx2);
      default: return static_cast<Run>(setupNone);
    }
  }();
  const double twoQ = 2.0 * static_cast<double>(q);
  const int done = wide(type, sine, cosine, twoQ, count, out, stride);
  setupPairs(type, sine, cosine, twoQ, done, count, out, stride);
}

}  // namespace lanterns
