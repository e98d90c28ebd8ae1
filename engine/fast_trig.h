// Sine and cosine rounded to float, always equal to static_cast<float>(std::sin(x)) and static_cast<float>(std::cos(x)), faster.
//
// A polynomial after reduction by pi/2 gives a double within a few units in the last place of the
// library's result. Its float rounding is therefore the library's whenever it lies farther than
// kGuardUlps from the midpoint between two floats; in the rare other case (about one call in
// 250000), and for arguments outside the reduction's range, the library is called.
//
// Error bound of the fast double (checked for every float argument in use by tools/verify_trig):
//  - reduction: k = nearest integer of x * 2/pi with |k| < 2^31; pi/2 = P1 + P2 + P3 + P4 with
//    P1..P3 of 22 bits, so k * P1..3 are exact and x - k P1 and the next difference are exact
//    (Sterbenz); the last two steps round once each: |y - y_true| <= 1 ulp(y) + 2^-86;
//  - the minimax kernels on |y| <= pi/4 + 2^-30: relative error below 2^-58, evaluation within
//    2 ulps; with |y| >= 2^-20 (else the library) the absolute term is below 2^-66 |y|;
//  - the library's own error, below 1 ulp.
// In all well under 8 ulps; the guard of 2^10 ulps leaves a wide margin.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace lanterns::fast_trig {

inline constexpr double kTwoOverPi = 0.6366197723675814;
inline constexpr double kP1 = 0x1.921fbp+0;
inline constexpr double kP2 = 0x1.5110bp-22;
inline constexpr double kP3 = 0x1.184698p-44;
inline constexpr double kP4 = 0x1.3198a2e037073p-69;
inline constexpr double kMaxArgument = 3.0e9;  // |k| stays below 2^31
inline constexpr double kMinReduced = 0x1p-20;
inline constexpr int64_t kGuardUlps = 1024;

// Round-to-nearest integer of v (|v| < 2^51) by the addition of 1.5 * 2^52.
inline double nearestInteger(double v) {
  constexpr double kShift = 0x1.8p52;
  return (v + kShift) - kShift;
}

inline double sinKernel(double y) {
  constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                   S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                   S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  const double z = y * y;
  const double v = z * y;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return y + v * (S1 + z * r);
}

inline double cosKernel(double y) {
  constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                   C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                   C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  const double z = y * y;
  const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + z * r);
}

// True when every double within `guard` units in the last place of s rounds to the same normal
// float as s.
inline bool roundsSafely(double s, int64_t guard = kGuardUlps) {
  const uint64_t bits = std::bit_cast<uint64_t>(s);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  if (exponent < -125 || exponent > 126) return false;
  const int64_t low = static_cast<int64_t>(bits & ((uint64_t{1} << 29) - 1)) - (int64_t{1} << 28);
  return low > guard || low < -guard;
}

// Reduces x to y in about [-pi/4, pi/4] with x = y + k pi/2; false when x is out of range or y
// too close to 0 for the bound.
inline bool reduce(double x, double* y, int* quadrant) {
  if (!(std::fabs(x) < kMaxArgument)) return false;
  const double k = nearestInteger(x * kTwoOverPi);
  double r = x - k * kP1;
  r = r - k * kP2;
  r = r - k * kP3;
  r = r - k * kP4;
  if (!(std::fabs(r) >= kMinReduced)) return false;
  *y = r;
  *quadrant = static_cast<int>(static_cast<int64_t>(k) & 3);
  return true;
}

// The double sine of x from the kernels; false when they cannot be used.
inline bool sinDouble(double x, double* s) {
  double y;
  int q;
  if (!reduce(x, &y, &q)) return false;
  switch (q) {
    case 0: *s = sinKernel(y); break;
    case 1: *s = cosKernel(y); break;
    case 2: *s = -sinKernel(y); break;
    default: *s = -cosKernel(y); break;
  }
  return true;
}

}  // namespace lanterns::fast_trig

namespace lanterns {

// The float rounding of the double quotient a / b, given inverse = 1.0 / b: a times the inverse
// is within 3 units in the last place of the quotient, so away from the float midpoints it rounds
// the same way; a zero numerator gives the quotient's own signed zero.
inline float quotientToFloat(double a, double b, double inverse) {
  const double q = a * inverse;
  if (q == 0.0 || fast_trig::roundsSafely(q, 16)) return static_cast<float>(q);
  return static_cast<float>(a / b);
}

// Whether every double within `error` of v rounds to the same normal float as v. Below a power of
// two the floats are twice as dense, so that side counts a quarter of the spacing above.
inline bool roundsSafelyWithin(double v, double error) {
  const float r = static_cast<float>(v);
  const uint32_t b = std::bit_cast<uint32_t>(r);
  const int e = static_cast<int>((b >> 23) & 0xFF);
  if (e == 0 || e >= 254) return false;
  const double spacing = std::bit_cast<double>(static_cast<uint64_t>(e - 150 + 1023) << 52);
  const double d = std::fabs(v) - std::fabs(static_cast<double>(r));
  return spacing * 0.5 - d > error && d + spacing * 0.25 > error;
}

// f32(std::sin(x)) (the float rounding of the library sine), bit for bit.
inline float sinToFloat(double x) {
  double s;
  if (fast_trig::sinDouble(x, &s) && fast_trig::roundsSafely(s)) return static_cast<float>(s);
  return static_cast<float>(std::sin(x));
}

// The float roundings of std::sin(x) and std::cos(x), bit for bit, sharing one reduction.
inline void sinCosToFloat(double x, float* sine, float* cosine) {
  using namespace fast_trig;
  double y;
  int q;
  if (reduce(x, &y, &q)) {
    const double sk = sinKernel(y);
    const double ck = cosKernel(y);
    double s, c;
    switch (q) {
      case 0: s = sk; c = ck; break;
      case 1: s = ck; c = -sk; break;
      case 2: s = -sk; c = -ck; break;
      default: s = -ck; c = sk; break;
    }
    if (roundsSafely(s) && roundsSafely(c)) {
      *sine = static_cast<float>(s);
      *cosine = static_cast<float>(c);
      return;
    }
  }
  *sine = static_cast<float>(std::sin(x));
  *cosine = static_cast<float>(std::cos(x));
}

// The float rounding of std::cos(x), bit for bit.
inline float cosToFloat(double x) {
  float s, c;
  sinCosToFloat(x, &s, &c);
  return c;
}

}  // namespace lanterns
