// Sines and cosines rounded to 32-bit floats: the correctly rounded results (sinD, cosD), rounded
// once more to float, found faster.
//
// Method: reduce x by pi/2 with a three-part constant, evaluate short polynomials for sin and cos
// on [-pi/4, pi/4] in double, and bound the distance from that value s to the correctly rounded
// double by E. Float rounding is monotonic, so when s - E and s + E round to the same float, the
// double rounds to it as well; otherwise (about one value in ten million) sinD or cosD is called.
// Arguments with |x| >= 2^26, infinities and NaNs go to them directly.
//
// Error bound, with u = 2^-53 and r* = x - k pi/2 exactly:
// - Reduction. k = nearest integer to x * (2/pi), |k| < 2^26 for |x| < 2^26. kC1 and kC2 are exact
//   (C1 and C2 have 27 significant bits, k at most 26), and x - kC1 is exact: it is a multiple of
//   ulp(x) (or of 2^-53 when |x| < 1, where |k| <= 1) below 2 in magnitude. The two remaining
//   subtractions and the product kC3 round once each, and C1 + C2 + C3 misses pi/2 by 2^-114, so
//   |r - r*| <= 2u |r*| + |k| 2^-109. The quotient's rounding lets |r| exceed pi/4 by < 2^-25;
//   the polynomials hold on |r| <= 0.7854.
// - Polynomials (Chebyshev fits in z = r^2 with coefficients rounded to double): largest relative
//   error 0.19u for sin, 0.02u for cos, measured on 40000 points in 60-digit arithmetic.
// - Evaluation in double, no fused operations: <= 1.6u relative for sin, <= 3.5u for cos.
// - Carrying the reduction error through: sin moves by <= |r - r*|, which is <= 2.3u |sin r| plus
//   the absolute part; cos moves by <= |r - r*| |sin r| (<= 1.7u |cos r|).
// - The correctly rounded result lies within half an ulp (<= u relative) of the true value, and
//   forming s -+ E rounds by <= u |s|.
// The total stays below 10u |s| + |k| 2^-108 plus underflow slop (a few 2^-1074). The bound used is
// E = 2^-48 |s| + |k| 2^-100 + 2^-1000, over three times that. The exhaustive float checks in
// bench/verify_fast_trig confirm it.
#include "engine/fast_trig.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/maths.h"
#include "engine/wide_trig.h"

// The vector helpers below are always inlined into functions built for one instruction set, so the
// note about passing wide vectors between differently built functions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanterns {
namespace {

constexpr double kFastLimit = 0x1p26;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kPio2Hi = 0x1.921fb54000000p+0;  // 27 bits
constexpr double kPio2Mid = 0x1.10b4610000000p-30;  // the next 27 bits
constexpr double kPio2Lo = 0x1.a62633145c06ep-58;
constexpr double kRoundMagic = 0x1.8p52;  // adding it rounds to an integer held in the low bits
constexpr double kRelBound = 0x1p-48;
constexpr double kPerQuadrantBound = 0x1p-100;
constexpr double kAbsBound = 0x1p-1000;

// sin r = r + r^3 P(r^2), cos r = 1 - r^2 / 2 + r^4 Q(r^2) on |r| <= 0.7854.
constexpr double kS1 = -0x1.5555555555555p-3, kS2 = 0x1.1111111110bb2p-7,
                 kS3 = -0x1.a01a019e83a8fp-13, kS4 = 0x1.71de3796878b1p-19,
                 kS5 = -0x1.ae600b00160cap-26, kS6 = 0x1.5e0b190695154p-33;
constexpr double kC1 = 0x1.5555555555555p-5, kC2 = -0x1.6c16c16c16967p-10,
                 kC3 = 0x1.a01a019f4eaf1p-16, kC4 = -0x1.27e4fa17d8c71p-22,
                 kC5 = 0x1.1eeb68e7eb073p-29, kC6 = -0x1.907da2754caa9p-37;

// Written once for double and for the vector types: the arithmetic is the same lane by lane.
// Pairs of terms (Estrin's scheme) shorten the chain of dependent operations.
template <class T>
inline __attribute__((always_inline)) T sinPoly(T r) {
  const T z = r * r;
  const T z2 = z * z;
  const T p = (kS1 + z * kS2) + z2 * ((kS3 + z * kS4) + z2 * (kS5 + z * kS6));
  return r + (r * z) * p;
}

template <class T>
inline __attribute__((always_inline)) T cosPoly(T r) {
  const T z = r * r;
  const T z2 = z * z;
  const T q = (kC1 + z * kC2) + z2 * ((kC3 + z * kC4) + z2 * (kC5 + z * kC6));
  return (1.0 - 0.5 * z) + z2 * q;
}

// r = x - k pi/2 and k; `t` holds k in its low bits (k mod 4 is the quadrant).
template <class T>
inline __attribute__((always_inline)) T reduce(T x, T& k, T& t) {
  t = x * kTwoOverPi + kRoundMagic;
  k = t - kRoundMagic;
  return ((x - k * kPio2Hi) - k * kPio2Mid) - k * kPio2Lo;
}

// The float that every value within the bound of v rounds to, or false when there is none.
inline bool roundsToOne(double v, double perK, float& out) {
  const double e = std::fabs(v) * kRelBound + perK;
  const float lo = f32(v - e);
  const float hi = f32(v + e);
  out = lo;
  return std::bit_cast<uint32_t>(lo) == std::bit_cast<uint32_t>(hi);
}

// Both polynomials side by side in one register: the same operations in the same order as the
// vector kernels below, and no branch on the quadrant.
inline double sinOfQuadrant(double r, unsigned q) {
  const double z = r * r;
  const D2 zz = {z, z};
  const D2 z2 = zz * zz;
  const D2 p = (D2{kS1, kC1} + zz * D2{kS2, kC2}) +
               z2 * ((D2{kS3, kC3} + zz * D2{kS4, kC4}) + z2 * (D2{kS5, kC5} + zz * D2{kS6, kC6}));
  const D2 both = D2{r, 1.0 - 0.5 * z} + D2{r * z, z * z} * p;
  const double v = both[q & 1u];
  return std::bit_cast<double>(std::bit_cast<uint64_t>(v) ^ (static_cast<uint64_t>(q & 2u) << 62));
}

struct ScalarReduced {
  double r;
  double perK;  // the absolute part of the bound
  unsigned quadrant;
};

inline ScalarReduced reduceScalar(double x) {
  double k, t;
  const double r = reduce(x, k, t);
  return {r, std::fabs(k) * kPerQuadrantBound + kAbsBound,
          static_cast<unsigned>(std::bit_cast<uint64_t>(t)) & 3u};
}

inline double sinBound(double v, double perK) { return std::fabs(v) * kRelBound + perK; }

// ---- Vector kernels, written once with the compiler's vector types ----

struct Lanes2 { using D = D2; using L = L2; using F = F2; using I = I2; static constexpr int kWidth = 2; };
struct Lanes4 { using D = D4; using L = L4; using F = F4; using I = I4; static constexpr int kWidth = 4; };
struct Lanes8 { using D = D8; using L = L8; using F = F8; using I = I8; static constexpr int kWidth = 8; };

// Both polynomials of one block and what the quadrant does with them.
template <class V>
struct Block {
  typename V::D sinP, cosP, perK;
  typename V::L quadrant, inRange;
};

template <class V>
inline __attribute__((always_inline)) Block<V> evaluate(const double* x) {
  using D = typename V::D;
  using L = typename V::L;
  D xv;
  std::memcpy(&xv, x, sizeof xv);
  const D ax = (D)((L)xv & INT64_MAX);
  D k, t;
  const D r = reduce(xv, k, t);
  const D ak = (D)((L)k & INT64_MAX);
  return {sinPoly(r), cosPoly(r), ak * kPerQuadrantBound + kAbsBound, (L)t & 3, ax < kFastLimit};
}

// The value for quadrant q + shift of a sine: cos where the quadrant is odd, negated in the upper
// two quadrants (shift 1 gives the cosine).
template <class V>
inline __attribute__((always_inline)) typename V::D pick(const Block<V>& b, int shift) {
  using L = typename V::L;
  const L q = b.quadrant + shift;
  const L odd = (q & 1) != 0;
  const typename V::D v = odd ? b.cosP : b.sinP;
  return (typename V::D)((L)v ^ ((q & 2) << 62));
}

// Rounds v to floats and returns the lanes that must go to sinD or cosD: a bound straddling two
// floats, or an argument outside the reduction's range.
template <class V>
inline __attribute__((always_inline)) typename V::I roundBlock(typename V::D v,
                                                               const Block<V>& b, float* out) {
  using D = typename V::D;
  using F = typename V::F;
  using I = typename V::I;
  const D e = (D)((typename V::L)v & INT64_MAX) * kRelBound + b.perK;
  const F lo = __builtin_convertvector(v - e, F);
  const F hi = __builtin_convertvector(v + e, F);
  std::memcpy(out, &lo, sizeof lo);
  return ((I)lo != (I)hi) | ~__builtin_convertvector(b.inRange, I);
}

template <class I>
inline __attribute__((always_inline)) bool anyLane(I m) {
  uint64_t words[sizeof(I) / 8];
  std::memcpy(words, &m, sizeof m);
  uint64_t any = 0;
  for (uint64_t w : words) any |= w;
  return any != 0;
}

template <class V>
inline __attribute__((always_inline)) void sinBatchOf(const double* x, float* out, int n) {
  int i = 0;
  for (; i + V::kWidth <= n; i += V::kWidth) {
    const Block<V> b = evaluate<V>(x + i);
    const typename V::I miss = roundBlock<V>(pick(b, 0), b, out + i);
    if (anyLane(miss)) {
      for (int j = 0; j < V::kWidth; ++j) {
        if (miss[j]) out[i + j] = f32(sinD(x[i + j]));
      }
    }
  }
  for (; i < n; ++i) out[i] = sinRounded(x[i]);
}

template <class V>
inline __attribute__((always_inline)) void sinCosBatchOf(const double* x, float* sinOut,
                                                         float* cosOut, int n) {
  int i = 0;
  for (; i + V::kWidth <= n; i += V::kWidth) {
    const Block<V> b = evaluate<V>(x + i);
    const typename V::I sinMiss = roundBlock<V>(pick(b, 0), b, sinOut + i);
    const typename V::I cosMiss = roundBlock<V>(pick(b, 1), b, cosOut + i);
    if (anyLane(sinMiss | cosMiss)) {
      for (int j = 0; j < V::kWidth; ++j) {
        if (sinMiss[j]) sinOut[i + j] = f32(sinD(x[i + j]));
        if (cosMiss[j]) cosOut[i + j] = f32(cosD(x[i + j]));
      }
    }
  }
  for (; i < n; ++i) {
    sinOut[i] = sinRounded(x[i]);
    cosOut[i] = cosRounded(x[i]);
  }
}

// shift 0 brackets the sine, 1 the cosine.
void bracketScalar(double x, unsigned shift, double& lo, double& hi) {
  if (!(std::fabs(x) < kFastLimit)) {
    lo = hi = shift == 0 ? sinD(x) : cosD(x);
    return;
  }
  const ScalarReduced red = reduceScalar(x);
  const double v = sinOfQuadrant(red.r, red.quadrant + shift);
  const double e = sinBound(v, red.perK);
  lo = v - e;
  hi = v + e;
}

template <class V>
inline __attribute__((always_inline)) void bracketBatchOf(const double* x, double* lo, double* hi,
                                                          int n, int shift) {
  using D = typename V::D;
  int i = 0;
  for (; i + V::kWidth <= n; i += V::kWidth) {
    const Block<V> b = evaluate<V>(x + i);
    const D v = pick(b, shift);
    const D e = (D)((typename V::L)v & INT64_MAX) * kRelBound + b.perK;
    const D l = v - e, h = v + e;
    std::memcpy(lo + i, &l, sizeof l);
    std::memcpy(hi + i, &h, sizeof h);
    if (anyLane(~b.inRange)) {
      for (int j = 0; j < V::kWidth; ++j) {
        if (b.inRange[j]) continue;
        lo[i + j] = hi[i + j] = shift == 0 ? sinD(x[i + j]) : cosD(x[i + j]);
      }
    }
  }
  for (; i < n; ++i) bracketScalar(x[i], static_cast<unsigned>(shift), lo[i], hi[i]);
}

// ---- One instance per instruction set ----

void sinSse2(const double* x, float* out, int n) { sinBatchOf<Lanes2>(x, out, n); }
void sinCosSse2(const double* x, float* s, float* c, int n) { sinCosBatchOf<Lanes2>(x, s, c, n); }
void bracketSse2(const double* x, double* lo, double* hi, int n) {
  bracketBatchOf<Lanes2>(x, lo, hi, n, 0);
}
void cosBracketSse2(const double* x, double* lo, double* hi, int n) {
  bracketBatchOf<Lanes2>(x, lo, hi, n, 1);
}

LANTERNS_AVX2 void sinAvx2(const double* x, float* out, int n) {
  sinBatchOf<Lanes4>(x, out, n);
}
LANTERNS_AVX2 void sinCosAvx2(const double* x, float* s, float* c, int n) {
  sinCosBatchOf<Lanes4>(x, s, c, n);
}
LANTERNS_AVX2 void bracketAvx2(const double* x, double* lo, double* hi, int n) {
  bracketBatchOf<Lanes4>(x, lo, hi, n, 0);
}
LANTERNS_AVX2 void cosBracketAvx2(const double* x, double* lo, double* hi, int n) {
  bracketBatchOf<Lanes4>(x, lo, hi, n, 1);
}

LANTERNS_AVX512 void sinAvx512(const double* x, float* out, int n) {
  sinBatchOf<Lanes8>(x, out, n);
}
LANTERNS_AVX512 void sinCosAvx512(const double* x, float* s, float* c, int n) {
  sinCosBatchOf<Lanes8>(x, s, c, n);
}
LANTERNS_AVX512 void bracketAvx512(const double* x, double* lo, double* hi, int n) {
  bracketBatchOf<Lanes8>(x, lo, hi, n, 0);
}
LANTERNS_AVX512 void cosBracketAvx512(const double* x, double* lo, double* hi, int n) {
  bracketBatchOf<Lanes8>(x, lo, hi, n, 1);
}

constexpr TrigBatch kSse2Batch = {sinSse2, sinCosSse2, bracketSse2, cosBracketSse2};
constexpr TrigBatch kAvx2Batch = {sinAvx2, sinCosAvx2, bracketAvx2, cosBracketAvx2};
constexpr TrigBatch kAvx512Batch = {sinAvx512, sinCosAvx512, bracketAvx512, cosBracketAvx512};

const TrigBatch& activeBatch() {
  static const TrigBatch& batch = trigBatchFor(activeIsa());
  return batch;
}

}  // namespace

float sinRounded(double x) {
  if (!(std::fabs(x) < kFastLimit)) return f32(sinD(x));
  const ScalarReduced red = reduceScalar(x);
  float out;
  if (roundsToOne(sinOfQuadrant(red.r, red.quadrant), red.perK, out)) return out;
  return f32(sinD(x));
}

float cosRounded(double x) {
  if (!(std::fabs(x) < kFastLimit)) return f32(cosD(x));
  const ScalarReduced red = reduceScalar(x);
  float out;
  if (roundsToOne(sinOfQuadrant(red.r, red.quadrant + 1u), red.perK, out)) return out;
  return f32(cosD(x));
}

void sinRoundedBatch(const double* x, float* out, int n) { activeBatch().sinRounded(x, out, n); }

void sinCosRoundedBatch(const double* x, float* sinOut, float* cosOut, int n) {
  activeBatch().sinCosRounded(x, sinOut, cosOut, n);
}

void sinBracketBatch(const double* x, double* lo, double* hi, int n) {
  activeBatch().sinBracket(x, lo, hi, n);
}

const TrigBatch& trigBatchFor(Isa isa) {
  switch (isa) {
    case Isa::kAvx2: return kAvx2Batch;
    case Isa::kAvx512: return kAvx512Batch;
    case Isa::kSse2: break;
  }
  return kSse2Batch;
}

}  // namespace lanterns
