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

// The rounding to float of Biquad::terms: lane by lane for pairs of doubles, none for floats.
struct RoundPair {
  inline __attribute__((always_inline)) D2 operator()(D2 v) const { return (D2)roundToFloat((__m128d)v); }
};
struct KeepFloats {
  template <typename F>
  inline __attribute__((always_inline)) F operator()(F v) const { return v; }
};

// Two set-ups at a time with SSE2; the odd last one fills a spare lane. Equals Biquad::setupFrom
// lane by lane: the same double operations, rounded to float at the same places.
void setupPairs(int type, const float* sine, const float* cosine, double twoQ, int k, int count,
                float* out, int stride) {
  const RoundPair round;
  for (; k < count; k += 2) {
    const D2 sn = (D2)loadPair(sine + k);
    const D2 cs = (D2)loadPair(cosine + k);
    const D2 alpha = round(sn / twoQ);
    const Biquad::Terms<D2> t = Biquad::terms<D2, double>(type, sn, cs, alpha, round);
    const D2 c[5] = {t.b0 / t.a0, t.b1 / t.a0, t.b2 / t.a0, t.a1 / t.a0, t.a2 / t.a0};
    for (int m = 0; m < 5; ++m) {
      storePair(out + m * stride + k, (__m128d)c[m]);
    }
  }
}

// The same set-ups in single-precision lanes, for the wider instruction sets. Every step takes
// two floats (2 q is one too: doubling is exact) and rounds once to float, which gives what the
// double step rounded to float gives: for one operation of two floats, the double rounding is
// harmless. So these equal Biquad::setupFrom too. `F` holds floats; returns where the set-ups
// done from `k` on end.
template <typename F>
inline __attribute__((always_inline)) int setupLanes(int type, const float* sine,
                                                     const float* cosine, float twoQ, int k,
                                                     int count, float* out, int stride) {
  constexpr int kWidth = sizeof(F) / sizeof(float);
  for (; k + kWidth <= count; k += kWidth) {
    F sn, cs;
    std::memcpy(&sn, sine + k, sizeof sn);
    std::memcpy(&cs, cosine + k, sizeof cs);
    const F alpha = sn / twoQ;
    const Biquad::Terms<F> t = Biquad::terms<F, float>(type, sn, cs, alpha, KeepFloats{});
    const F c[5] = {t.b0 / t.a0, t.b1 / t.a0, t.b2 / t.a0, t.a1 / t.a0, t.a2 / t.a0};
    for (int m = 0; m < 5; ++m) std::memcpy(out + m * stride + k, &c[m], sizeof c[m]);
  }
  return k;
}

LANTERNS_AVX2 int setupAvx2(int type, const float* sine, const float* cosine,
                                              float twoQ, int count, float* out, int stride) {
  return setupLanes<F8>(type, sine, cosine, twoQ, 0, count, out, stride);
}
LANTERNS_AVX512 int setupAvx512(int type, const float* sine, const float* cosine,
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
