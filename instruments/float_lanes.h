// Floats widened into the lanes of double vectors and rounded back, for the voice's vector loops.
#pragma once

#include <cstring>
#include <emmintrin.h>

#include "engine/simd.h"

namespace lanterns {

// Two floats in the two lanes of an SSE2 double vector (the first in the low lane). The 64-bit
// load and store make no alignment promise.
inline __m128d loadPair(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void storePair(float* p, __m128d v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// The same for vectors of `D` (doubles) and `F` (as many floats) of the wider instruction sets.
// Always inlined into the functions compiled for those, so that no vector crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename D, typename F>
inline __attribute__((always_inline)) D loadLanes(const float* p) {
  F f;
  std::memcpy(&f, p, sizeof f);
  return __builtin_convertvector(f, D);
}
template <typename D, typename F>
inline __attribute__((always_inline)) void storeLanes(float* p, const D& d) {
  const F f = __builtin_convertvector(d, F);
  std::memcpy(p, &f, sizeof f);
}
template <typename D, typename F>
inline __attribute__((always_inline)) D roundLanes(const D& d) {
  return __builtin_convertvector(__builtin_convertvector(d, F), D);
}
#pragma GCC diagnostic pop

}  // namespace lanterns
