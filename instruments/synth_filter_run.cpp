// The voice's filters over a chunk, one voice or two at once, added into the device buffer.
#include "instruments/synth_filter_run.h"

#include <immintrin.h>
#include <initializer_list>

#include "engine/simd.h"
#include "instruments/float_lanes.h"

// Vector types cross no call here: their helpers are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanterns {

namespace {

// Both stereo sides travel side by side in the two lanes of a double vector (left in the low
// lane): every lane goes through the same operations in the same order as a scalar side would.
struct History {
  __m128d x1, x2, y1, y2;
};

History loadHistory(const FilterChunk& v) {
  return {_mm_set_pd(v.right->x1, v.left->x1), _mm_set_pd(v.right->x2, v.left->x2),
          _mm_set_pd(v.right->y1, v.left->y1), _mm_set_pd(v.right->y2, v.left->y2)};
}

void storeHistory(const History& h, const FilterChunk& v) {
  double lane[2];
  _mm_storeu_pd(lane, h.x1);
  v.left->x1 = f32(lane[0]);
  v.right->x1 = f32(lane[1]);
  _mm_storeu_pd(lane, h.x2);
  v.left->x2 = f32(lane[0]);
  v.right->x2 = f32(lane[1]);
  _mm_storeu_pd(lane, h.y1);
  v.left->y1 = f32(lane[0]);
  v.right->y1 = f32(lane[1]);
  _mm_storeu_pd(lane, h.y2);
  v.left->y2 = f32(lane[0]);
  v.right->y2 = f32(lane[1]);
}

void loadCoefficients(const FilterChunk& v, float* k) {
  const Biquad& b = *v.left;
  k[0] = b.c0, k[1] = b.c1, k[2] = b.c2, k[3] = b.c3, k[4] = b.c4;
}

void storeCoefficients(const float* k, const FilterChunk& v) {
  for (Biquad* side : {v.left, v.right}) {
    side->c0 = k[0], side->c1 = k[1], side->c2 = k[2], side->c3 = k[3], side->c4 = k[4];
  }
}

// The coefficients of frame i's set-up into k, when the frame has one.
inline bool takeSetup(const FilterChunk& v, int i, float* k) {
  const int at = v.setupAt[i];
  if (at < 0) return false;
  for (int m = 0; m < 5; ++m) k[m] = v.coefficient[m * v.stride + at];
  return true;
}

inline __m128d inputPair(const FilterChunk& v, int i) { return _mm_set_pd(v.inR[i], v.inL[i]); }

void broadcast(const float* k, __m128d* c) {
  for (int m = 0; m < 5; ++m) c[m] = _mm_set1_pd(k[m]);
}

// The multiply-adds of the runs below, as separate operations (the plain form) or fused.
// Every product in the runs is of two floats (coefficients, inputs, rounded outputs, the gain),
// so it is exact in double and a fused operation rounds once exactly where the separate add
// rounds: both give the same bytes.
struct Separate {
  static inline __m128d plusProduct(__m128d c, __m128d a, __m128d b) { return _mm_add_pd(c, _mm_mul_pd(a, b)); }
  static inline __m128d minusProduct(__m128d c, __m128d a, __m128d b) { return _mm_sub_pd(c, _mm_mul_pd(a, b)); }
  static inline __m128d productPlus(__m128d a, __m128d b, __m128d c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
};
struct Fused {
  LANTERNS_AVX2_FMA static inline __m128d plusProduct(__m128d c, __m128d a, __m128d b) { return _mm_fmadd_pd(a, b, c); }
  LANTERNS_AVX2_FMA static inline __m128d minusProduct(__m128d c, __m128d a, __m128d b) { return _mm_fnmadd_pd(a, b, c); }
  LANTERNS_AVX2_FMA static inline __m128d productPlus(__m128d a, __m128d b, __m128d c) { return _mm_fmadd_pd(a, b, c); }
};

// Biquad::process on both sides: c1 x1 + c0 x + c2 x2 - c3 y1 - c4 y2, left to right.
template <typename Ops>
inline __m128d step(const __m128d* c, __m128d x, History& h) {
  __m128d y = Ops::plusProduct(_mm_mul_pd(c[1], h.x1), c[0], x);
  y = Ops::plusProduct(y, c[2], h.x2);
  y = Ops::minusProduct(y, c[3], h.y1);
  y = Ops::minusProduct(y, c[4], h.y2);
  h.x2 = h.x1;
  h.x1 = x;
  h.y2 = h.y1;
  h.y1 = roundToFloat(y);
  return h.y1;
}

// One voice's filters over the chunk, frame by frame: the plain form of filterChunk.
template <typename Ops>
inline void runOne(const FilterChunk& chunk, int frames, __m128d g, bool replace, float* buffer) {
  const FilterChunk v = chunk;  // in registers: the buffer's stores cannot change it
  float k[5];
  loadCoefficients(v, k);
  __m128d c[5];
  broadcast(k, c);
  History h = loadHistory(v);
  for (int i = 0; i < frames; ++i) {
    if (takeSetup(v, i, k)) broadcast(k, c);
    const __m128d y = step<Ops>(c, inputPair(v, i), h);
    const __m128d before = replace ? _mm_setzero_pd() : loadPair(buffer + 2 * i);
    storePair(buffer + 2 * i, Ops::productPlus(y, g, before));
  }
  storeHistory(h, v);
  storeCoefficients(k, v);
}

// Two voices' chains side by side; a's sample is rounded as its store would round it before b's
// is added. The plain form of filterChunkPair.
template <typename Ops>
inline void runPair(const FilterChunk& chunkA, const FilterChunk& chunkB, int frames, __m128d g, bool replace,
                    float* buffer) {
  const FilterChunk a = chunkA, b = chunkB;  // in registers: the buffer's stores cannot change them
  float ka[5], kb[5];
  loadCoefficients(a, ka);
  loadCoefficients(b, kb);
  __m128d ca[5], cb[5];
  broadcast(ka, ca);
  broadcast(kb, cb);
  History ha = loadHistory(a);
  History hb = loadHistory(b);
  for (int i = 0; i < frames; ++i) {
    if (takeSetup(a, i, ka)) broadcast(ka, ca);
    if (takeSetup(b, i, kb)) broadcast(kb, cb);
    const __m128d ya = step<Ops>(ca, inputPair(a, i), ha);
    const __m128d yb = step<Ops>(cb, inputPair(b, i), hb);
    const __m128d before = replace ? _mm_setzero_pd() : loadPair(buffer + 2 * i);
    const __m128d mid = roundToFloat(Ops::productPlus(ya, g, before));
    storePair(buffer + 2 * i, Ops::productPlus(yb, g, mid));
  }
  storeHistory(ha, a);
  storeHistory(hb, b);
  storeCoefficients(ka, a);
  storeCoefficients(kb, b);
}

// The entry points have everything under them inlined, so the fused operations compile for FMA.
[[gnu::flatten]] void runPlain(const FilterChunk& v, int frames, __m128d g, bool replace, float* buffer) {
  runOne<Separate>(v, frames, g, replace, buffer);
}
[[gnu::flatten]] LANTERNS_AVX2_FMA void runFused(const FilterChunk& v, int frames, __m128d g, bool replace,
                                            float* buffer) {
  runOne<Fused>(v, frames, g, replace, buffer);
}
[[gnu::flatten]] void runPairPlain(const FilterChunk& a, const FilterChunk& b, int frames, __m128d g, bool replace,
                                   float* buffer) {
  runPair<Separate>(a, b, frames, g, replace, buffer);
}

// Two voices in the four lanes of one vector: a's left and right, then b's.
LANTERNS_AVX2_FMA inline __attribute__((always_inline)) __m256d joinLanes(__m128d a, __m128d b) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(a), b, 1);
}

LANTERNS_AVX2_FMA inline __attribute__((always_inline)) void joinCoefficients(const float* ka,
                                                                        const float* kb,
                                                                        __m256d* c) {
  for (int m = 0; m < 5; ++m) c[m] = _mm256_cvtps_pd(_mm_set_ps(kb[m], kb[m], ka[m], ka[m]));
}

// runPair<Fused> with both voices in one vector: lane by lane the same operations, so it equals
// runPairPlain too.
LANTERNS_AVX2_FMA void runPairFused(const FilterChunk& chunkA, const FilterChunk& chunkB, int frames,
                               __m128d g, bool replace, float* buffer) {
  const FilterChunk a = chunkA, b = chunkB;  // in registers: the buffer's stores cannot change them
  float ka[5], kb[5];
  loadCoefficients(a, ka);
  loadCoefficients(b, kb);
  __m256d c[5];
  joinCoefficients(ka, kb, c);
  const History ha = loadHistory(a);
  const History hb = loadHistory(b);
  __m256d x1 = joinLanes(ha.x1, hb.x1), x2 = joinLanes(ha.x2, hb.x2);
  __m256d y1 = joinLanes(ha.y1, hb.y1), y2 = joinLanes(ha.y2, hb.y2);
  for (int i = 0; i < frames; ++i) {
    // Both are looked at, so that each side keeps its own set-ups.
    const bool changed = takeSetup(a, i, ka) | takeSetup(b, i, kb);
    if (changed) joinCoefficients(ka, kb, c);
    const __m256d x = _mm256_cvtps_pd(_mm_set_ps(b.inR[i], b.inL[i], a.inR[i], a.inL[i]));
    __m256d y = _mm256_fmadd_pd(c[0], x, _mm256_mul_pd(c[1], x1));
    y = _mm256_fmadd_pd(c[2], x2, y);
    y = _mm256_fnmadd_pd(c[3], y1, y);
    y = _mm256_fnmadd_pd(c[4], y2, y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
    const __m128d before = replace ? _mm_setzero_pd() : loadPair(buffer + 2 * i);
    const __m128d mid = roundToFloat(_mm_fmadd_pd(_mm256_castpd256_pd128(y1), g, before));
    storePair(buffer + 2 * i, _mm_fmadd_pd(_mm256_extractf128_pd(y1, 1), g, mid));
  }
  storeHistory({_mm256_castpd256_pd128(x1), _mm256_castpd256_pd128(x2),
                _mm256_castpd256_pd128(y1), _mm256_castpd256_pd128(y2)},
               a);
  storeHistory({_mm256_extractf128_pd(x1, 1), _mm256_extractf128_pd(x2, 1),
                _mm256_extractf128_pd(y1, 1), _mm256_extractf128_pd(y2, 1)},
               b);
  storeCoefficients(ka, a);
  storeCoefficients(kb, b);
}

}  // namespace

void filterChunk(const FilterChunk& v, int frames, float gain, bool replace, float* buffer) {
  const __m128d g = _mm_set1_pd(gain);
  if (fusedMultiplyAddActive()) {
    runFused(v, frames, g, replace, buffer);
  } else {
    runPlain(v, frames, g, replace, buffer);
  }
}

void filterChunkPair(const FilterChunk& a, const FilterChunk& b, int frames, float gain,
                     bool replace, float* buffer) {
  const __m128d g = _mm_set1_pd(gain);
  if (fusedMultiplyAddActive()) {
    runPairFused(a, b, frames, g, replace, buffer);
  } else {
    runPairPlain(a, b, frames, g, replace, buffer);
  }
}

}  // namespace lanterns
