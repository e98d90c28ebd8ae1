// A grain's walk along its sample over a stretch: positions, floors and the two sample values at each.
#include "instruments/granular_sampler.h"

#include <immintrin.h>

#include <algorithm>

#include "engine/simd.h"
#include "instruments/grain_floor.h"

namespace lanterns {

// advanceGrain over up to m frames, recording each frame's position, its floor and the two sample
// values there; returns the frames the grain sounds. Adding the signed step in single precision
// rounds as the double sum does (a sum of two floats), and the floor after a step is the next
// frame's floor unless a loop point moved the grain.
int GranularSampler::walkGrainFrames(Grain& g, int m, float* pos, double* base, float* sampleA,
                                     float* sampleB) const {
  const int16_t* s = padded_.data();
  const int64_t top = static_cast<int64_t>(padded_.size()) - 4;  // samples held
  const float forward = g.step;
  const float backward = -g.step;
  const GrainLoop& loop = loop_;
  float p = g.position;
  int64_t i = floorToInt64(p);
  int direction = g.direction;
  for (int f = 0; f < m; ++f) {
    pos[f] = p;
    base[f] = static_cast<double>(i);
    // Frames i and i + 1 of the sample between its silent pads: reads outside it give 0.
    const int64_t k = std::clamp<int64_t>(i, -2, top) + 2;
    sampleA[f] = s[k];
    sampleB[f] = s[k + 1];
    p = p + (direction == 1 ? forward : backward);
    i = floorToInt64(p);
    // Loop points compare unsigned with the 32-bit integer position.
    const uint32_t pu = static_cast<uint32_t>(static_cast<uint64_t>(i));
    switch (loop.mode) {
      case 1:
        if (pu <= loop.start && direction == -1) {
          p = static_cast<float>(loop.end);
          i = floorToInt64(p);
        } else if (pu >= loop.end) {
          p = static_cast<float>(loop.start);
          i = floorToInt64(p);
        }
        break;
      case 2:
        if (pu <= loop.start) {
          p = static_cast<float>(loop.start);
          i = floorToInt64(p);
          direction = 1;
        } else if (pu >= loop.end) {
          p = static_cast<float>(loop.end);
          i = floorToInt64(p);
          direction = -1;
        }
        break;
      default:
        if (i <= 0 || i >= static_cast<int64_t>(loop.count) - 1) {
          g.active = false;
          m = f + 1;
        }
        break;
    }
  }
  g.position = p;
  g.direction = static_cast<int8_t>(direction);
  return m;
}

namespace {

// The loop points as the straight walk tests them, on 32-bit floors.
struct LoopTest {
  int mode;
  int direction;
  uint32_t start, end;
  int32_t last;  // count - 1, capped where no floor of the walk reaches
};

// Whether a floor meets a loop point (or an end of a one-shot sample), lane by lane. Unsigned
// comparisons by flipping the sign bits.
LANTERNS_AVX2 inline __m256i meetsLoop(__m256i i, const LoopTest& t) {
  const __m256i flip = _mm256_set1_epi32(INT32_MIN);
  const __m256i u = _mm256_xor_si256(i, flip);
  const __m256i startU = _mm256_set1_epi32(static_cast<int32_t>(t.start ^ 0x80000000u));
  const __m256i endU = _mm256_set1_epi32(static_cast<int32_t>(t.end ^ 0x80000000u));
  const __m256i atOrBelowStart = _mm256_xor_si256(_mm256_cmpgt_epi32(u, startU), _mm256_set1_epi32(-1));
  const __m256i atOrPastEnd = _mm256_xor_si256(_mm256_cmpgt_epi32(endU, u), _mm256_set1_epi32(-1));
  switch (t.mode) {
    case 1: return t.direction == -1 ? _mm256_or_si256(atOrBelowStart, atOrPastEnd) : atOrPastEnd;
    case 2: return _mm256_or_si256(atOrBelowStart, atOrPastEnd);
    default: {
      const __m256i atOrBelowZero = _mm256_cmpgt_epi32(_mm256_set1_epi32(1), i);
      const __m256i atOrPastLast = _mm256_cmpgt_epi32(i, _mm256_set1_epi32(t.last - 1));
      return _mm256_or_si256(atOrBelowZero, atOrPastLast);
    }
  }
}

// Up to n frames of a walk that meets no loop point: the positions one rounded step apart (the
// chain from frame to frame), then their floors, the test of each stepped position and the two
// sample values at each floor eight frames at a time. Returns the frames recorded, up to and
// including the one whose step meets a loop point (*met then set), or -1 when a position lies
// beyond 2^30, where the 32-bit floors do not reach.
LANTERNS_AVX2 int walkStraight(const int16_t* s, int top, const LoopTest& t, float p, float step, int n,
                                         float* pos, double* base, float* sampleA, float* sampleB, float* next,
                                         bool* met) {
  constexpr int kMax = GranularSampler::kStretch + 8;
  alignas(32) float stepped[kMax + 8];
  alignas(32) int32_t floors[kMax + 8];
  const int lanes = (n + 1 + 7) / 8 * 8;
  for (int j = 0; j < lanes; ++j) {
    stepped[j] = p;
    p = p + step;
  }
  const __m256 limit = _mm256_set1_ps(1073741824.0f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  int first = n + 1;  // the first stepped position (1 .. n) that meets a loop point, else n + 1
  for (int j = 0; j < lanes; j += 8) {
    const __m256 v = _mm256_load_ps(stepped + j);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(v, magnitude), limit, _CMP_NLT_UQ)) != 0) return -1;
    const __m256i i = _mm256_cvttps_epi32(_mm256_floor_ps(v));
    _mm256_store_si256(reinterpret_cast<__m256i*>(floors + j), i);
    if (first > n) {
      // Position 0 was tested before this walk began.
      int hits = _mm256_movemask_ps(_mm256_castsi256_ps(meetsLoop(i, t)));
      if (j == 0) hits &= ~1;
      if (hits != 0) first = std::min(n + 1, j + __builtin_ctz(static_cast<unsigned>(hits)));
    }
  }
  const int frames = std::min(first, n);
  const __m256i low = _mm256_set1_epi32(-2);
  const __m256i high = _mm256_set1_epi32(top);
  const __m256i two = _mm256_set1_epi32(2);
  int j = 0;
  for (; j + 8 <= frames; j += 8) {
    const __m256i i = _mm256_load_si256(reinterpret_cast<const __m256i*>(floors + j));
    _mm256_storeu_ps(pos + j, _mm256_load_ps(stepped + j));
    _mm256_storeu_pd(base + j, _mm256_cvtepi32_pd(_mm256_castsi256_si128(i)));
    _mm256_storeu_pd(base + j + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(i, 1)));
    // Frames i and i + 1 of the sample between its silent pads, read as one 32-bit pair.
    const __m256i k = _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(i, low), high), two);
    const __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), k, 2);
    const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
    const __m256i b = _mm256_srai_epi32(pair, 16);
    _mm256_storeu_ps(sampleA + j, _mm256_cvtepi32_ps(a));
    _mm256_storeu_ps(sampleB + j, _mm256_cvtepi32_ps(b));
  }
  for (; j < frames; ++j) {
    const int32_t i = floors[j];
    pos[j] = stepped[j];
    base[j] = i;
    const int k = std::clamp(i, -2, top) + 2;
    sampleA[j] = s[k];
    sampleB[j] = s[k + 1];
  }
  *met = first <= n;
  *next = stepped[frames];
  return frames;
}

}  // namespace

// The walk in straight stretches between loop points where the instruction set allows; a loop
// point is then met as walkGrainFrames meets it.
int GranularSampler::walkGrain(Grain& g, int m, float* pos, double* base, float* sampleA, float* sampleB) const {
  const int64_t top = static_cast<int64_t>(padded_.size()) - 4;
  if (!wideVectorsActive() || top > INT32_MAX - 8) return walkGrainFrames(g, m, pos, base, sampleA, sampleB);
  const GrainLoop& loop = loop_;
  const int64_t last = static_cast<int64_t>(loop.count) - 1;
  float p = g.position;
  int direction = g.direction;
  int f = 0;
  while (f < m) {
    const LoopTest t{loop.mode, direction, loop.start, loop.end,
                     static_cast<int32_t>(std::min<int64_t>(last, INT32_MAX))};
    float next = 0.0f;
    bool met = false;
    const int k = walkStraight(padded_.data(), static_cast<int>(top), t, p, direction == 1 ? g.step : -g.step, m - f,
                               pos + f, base + f, sampleA + f, sampleB + f, &next, &met);
    if (k < 0) {
      g.position = p;
      g.direction = static_cast<int8_t>(direction);
      return f + walkGrainFrames(g, m - f, pos + f, base + f, sampleA + f, sampleB + f);
    }
    f += k;
    p = next;
    if (!met) break;
    const int64_t i = floorToInt64(p);
    const uint32_t pu = static_cast<uint32_t>(static_cast<uint64_t>(i));
    switch (loop.mode) {
      case 1:
        if (pu <= loop.start && direction == -1) {
          p = static_cast<float>(loop.end);
        } else if (pu >= loop.end) {
          p = static_cast<float>(loop.start);
        }
        break;
      case 2:
        if (pu <= loop.start) {
          p = static_cast<float>(loop.start);
          direction = 1;
        } else if (pu >= loop.end) {
          p = static_cast<float>(loop.end);
          direction = -1;
        }
        break;
      default:
        g.active = false;
        m = f;
        break;
    }
  }
  g.position = p;
  g.direction = static_cast<int8_t>(direction);
  return m;
}

}  // namespace lanterns
