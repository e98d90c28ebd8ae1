// Sines and cosines in double-double precision: an exact reduction by pi/2 over a long expansion
// of 2/pi (every double, up to the largest), then Taylor series on |r| <= pi/4 in double-double.
//
// Reduction: x = m 2^e with m < 2^53. Only (2^e 2/pi) mod 4 matters, since m times a multiple of 4
// is a multiple of 4. Its bits are taken with kFracBits fractional places, multiplied by m in
// integers and reduced mod 4, so y = x 2/pi mod 4 is known within 2^(53 - kFracBits) = 2^-331.
// The nearest integer to y gives the quadrant and f = y - k in [-1/2, 1/2] the remainder; the
// smallest |f| any double can give is above 2^-62, so f is known to 2^-269 relative. f pi/2 is
// formed in double-double (2^-104) and the series add about 2^-102.
#include "engine/wide_trig.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace lanterns {

namespace {

// 2/pi in binary: word i holds the fractional bits 32 i + 1 .. 32 i + 32.
constexpr uint32_t kTwoOverPi[] = {
0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041,
0xfe5163ab, 0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c,
0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41,
0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d,
0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08,
0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d, 0xa9e39161, 0x5ee61b08,
0x6599855f, 0x14a06840, 0x8dffd880
};
constexpr int kTwoOverPiBits = 32 * static_cast<int>(sizeof kTwoOverPi / sizeof kTwoOverPi[0]);

constexpr int kFracBits = 384;
constexpr int kLimbs = (kFracBits + 2 + 31) / 32 + 1;  // 32-bit limbs of a number below 4 · 2^kFracBits

// pi/2 as a double-double.
constexpr double kPio2Hi = 0x1.921fb54442d18p+0;
constexpr double kPio2Lo = 0x1.1a62633145c07p-54;

struct Dd {
  double hi;
  double lo;
};

// Veltkamp's split: a = hi + lo with 26-bit halves, exact without fused operations.
inline void split(double a, double& hi, double& lo) {
  const double t = 134217729.0 * a;
  hi = t - (t - a);
  lo = a - hi;
}

inline Dd twoProd(double a, double b) {
  const double p = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline Dd twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

inline Dd quickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

inline Dd add(Dd a, Dd b) {
  Dd s = twoSum(a.hi, b.hi);
  const Dd t = twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = quickTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return quickTwoSum(s.hi, s.lo);
}

inline Dd mul(Dd a, Dd b) {
  Dd p = twoProd(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quickTwoSum(p.hi, p.lo);
}

inline Dd divide(Dd a, double b) {
  const double q1 = a.hi / b;
  const Dd p = twoProd(q1, b);
  const double q2 = (((a.hi - p.hi) - p.lo) + a.lo) / b;
  return quickTwoSum(q1, q2);
}

constexpr int kTerms = 34;  // 1/n! for n = 0 .. 33: the last terms fall below 2^-120 on |r| <= pi/4

struct Factorials {
  Dd inverse[kTerms];
  Factorials() {
    inverse[0] = {1.0, 0.0};
    for (int n = 1; n < kTerms; ++n) inverse[n] = divide(inverse[n - 1], n);
  }
};

const Factorials& factorials() {
  static const Factorials f;
  return f;
}

// 2^n for a normal result, without the library.
inline double pow2(int n) { return std::bit_cast<double>(static_cast<uint64_t>(n + 1023) << 52); }

// sin r and cos r for |r| <= pi/4 (a little more is fine) by their series in z = r^2.
void sinCosSeries(Dd r, Dd& s, Dd& c) {
  const Dd* inv = factorials().inverse;
  const Dd z = mul(r, r);
  Dd ps = inv[33];  // sin r = r (1 - z/3! + z^2/5! - ...)
  for (int n = 31; n >= 1; n -= 2) {
    ps = mul(ps, z);
    const Dd term = ((n >> 1) & 1) ? Dd{-inv[n].hi, -inv[n].lo} : inv[n];
    ps = add(ps, term);
  }
  s = mul(ps, r);
  Dd pc = inv[32];  // cos r = 1 - z/2! + z^2/4! - ...
  for (int n = 30; n >= 0; n -= 2) {
    pc = mul(pc, z);
    const Dd term = ((n >> 1) & 1) ? Dd{-inv[n].hi, -inv[n].lo} : inv[n];
    pc = add(pc, term);
  }
  c = pc;
}

// The 32 bits of 2/pi from fractional bit j (1-based) on, j first; bits before the point and past
// the table read as 0.
inline uint32_t twoOverPiBits(int j) {
  const auto word = [](int i) -> uint32_t {
    return i >= 0 && i < kTwoOverPiBits / 32 ? kTwoOverPi[i] : 0u;
  };
  const int at = j - 1 + 256;  // kept non-negative for the division: j > -200 always
  const int w = at / 32 - 8;
  const int o = at % 32;
  return o == 0 ? word(w) : (word(w) << o) | (word(w + 1) >> (32 - o));
}

// |x| = m 2^e, |x| >= pi/4 and finite: r with x = r + k pi/2 (|r| <= pi/4), and k mod 4.
Dd reduce(double ax, int& quadrant) {
  const uint64_t bits = std::bit_cast<uint64_t>(ax);
  const int biased = static_cast<int>(bits >> 52);
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int e = biased - 1075;
  // g = floor((2^e 2/pi mod 4) 2^kFracBits): its bit b weighs 2^(b - kFracBits).
  // Limb k holds the bits b = 32 k .. 32 k + 31, that is 2/pi's bits e + kFracBits - b.
  uint32_t g[kLimbs] = {};
  for (int k = 0; k < kLimbs; ++k) g[k] = twoOverPiBits(e + kFracBits - 32 * k - 31);
  // p = m g mod 2^(kFracBits + 2).
  uint32_t p[kLimbs] = {};
  const uint32_t mw[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
  for (int i = 0; i < 2; ++i) {
    uint64_t carry = 0;
    for (int j = 0; i + j < kLimbs; ++j) {
      const uint64_t t = static_cast<uint64_t>(mw[i]) * g[j] + p[i + j] + carry;
      p[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  // Add one half, so that the two bits above the point are the nearest integer k mod 4.
  {
    uint64_t carry = uint64_t{1} << ((kFracBits - 1) & 31);
    for (int j = (kFracBits - 1) >> 5; j < kLimbs && carry != 0; ++j) {
      const uint64_t t = static_cast<uint64_t>(p[j]) + carry;
      p[j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  quadrant = static_cast<int>((p[kFracBits >> 5] >> (kFracBits & 31)) & 3u);
  // f + 1/2 in [0, 1) as the fraction; f negative below one half.
  uint32_t f[kLimbs] = {};
  for (int j = 0; j < (kFracBits >> 5); ++j) f[j] = p[j];
  const bool negative = ((f[(kFracBits - 1) >> 5] >> ((kFracBits - 1) & 31)) & 1u) == 0;
  // |f| = |(f + 1/2) - 1/2|: flip the half bit, and negate (two's complement) when below.
  f[(kFracBits - 1) >> 5] ^= 1u << ((kFracBits - 1) & 31);
  if (negative) {
    uint64_t carry = 1;
    for (int j = 0; j < (kFracBits >> 5); ++j) {
      const uint64_t t = static_cast<uint64_t>(~f[j]) + carry;
      f[j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  // The leading 106 bits of |f| as a double-double.
  int top = -1;
  for (int j = (kFracBits >> 5) - 1; j >= 0 && top < 0; --j) {
    if (f[j] != 0) top = 32 * j + 31 - std::countl_zero(f[j]);
  }
  if (top < 0) return {0.0, 0.0};
  auto bitsFrom = [&](int high, int count) {  // bits high - count + 1 .. high as an integer
    uint64_t v = 0;
    for (int b = high; b > high - count; --b) {
      v <<= 1;
      if (b >= 0 && ((f[b >> 5] >> (b & 31)) & 1u)) v |= 1;
    }
    return v;
  };
  const double hi = static_cast<double>(bitsFrom(top, 53)) * pow2(top - 52 - kFracBits);
  const double lo = static_cast<double>(bitsFrom(top - 53, 53)) * pow2(top - 105 - kFracBits);
  Dd r = mul(quickTwoSum(hi, lo), Dd{kPio2Hi, kPio2Lo});
  if (negative) r = {-r.hi, -r.lo};
  return r;
}

// sin (which = 0) or cos (which = 1) of a finite x.
double wide(double x, int which) {
  const double ax = std::fabs(x);
  Dd r{ax, 0.0};
  int quadrant = 0;
  if (!(ax <= 0x1.921fb54442d18p-1)) r = reduce(ax, quadrant);
  Dd s, c;
  sinCosSeries(r, s, c);
  // cos x = sin(x + pi/2): one quadrant on.
  const int q = (quadrant + which) & 3;
  Dd v = (q & 1) ? c : s;
  if (q & 2) v = {-v.hi, -v.lo};
  // sin is odd, cos even.
  if (which == 0 && std::signbit(x)) v = {-v.hi, -v.lo};
  return v.hi + v.lo;
}

}  // namespace

double sinD(double x) {
  if (!std::isfinite(x)) return x - x;
  if (x == 0.0) return x;  // keeps the sign of zero
  return wide(x, 0);
}

double cosD(double x) {
  if (!std::isfinite(x)) return x - x;
  return wide(x, 1);
}

}  // namespace lanterns
