// Single-precision maths with fixed rounding: widen to double, compute, round once to float.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/fast_trig.h"
#include "engine/wide_trig.h"

namespace lanterns {

// The 32-bit float nearest 10^-24, added after state updates to keep values out of the denormals.
inline constexpr float kTiny = 1e-24f;

// float(e): the double value rounded once to the nearest 32-bit float.
inline float f32(double x) { return static_cast<float>(x); }

// Round to the nearest integer, ties to even, as a 64-bit value. NaN, infinities and values
// outside the 64-bit range give the "integer indefinite" 0x8000000000000000, as the hardware
// conversion does, so every caller gets a defined value instead of undefined behaviour.
inline int64_t rintToInt64(double x) {
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(std::nearbyint(x));
}

// rint(e) into a 32-bit int: the low 32 bits of the 64-bit conversion. An infinite or NaN
// position therefore reads as 0.
inline int32_t rintToInt32(double x) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rintToInt64(x))));
}

inline double floorD(double x) { return std::floor(x); }
inline float floorF(float x) { return f32(std::floor(static_cast<double>(x))); }
// float(sin(x)) and float(cos(x)) of the widened argument, through the exact faster path.
inline float sinF(float x) { return sinRounded(static_cast<double>(x)); }
inline float cosF(float x) { return cosRounded(static_cast<double>(x)); }
inline float sqrtF(float x) { return f32(std::sqrt(static_cast<double>(x))); }
inline float fabsF(float x) { return f32(std::fabs(static_cast<double>(x))); }

// 0 when a is 0 (also for b = 0), else 2^(b * log2 a). Callers pass a >= 0. The C library's exp2
// and log2 differ between platforms, so nothing that reaches a render calls these: the devices
// take their powers from the tables of power_tables.cpp (tables.h).
inline double powD(double a, double b) {
  if (a == 0.0) return 0.0;
  return std::exp2(b * std::log2(a));
}
inline float powF(float a, float b) { return f32(powD(a, b)); }

// The remainder with the quotient truncated toward zero; it has the sign of a.
inline double fmodD(double a, double b) { return a - b * std::trunc(a / b); }
inline float fmodF(float a, float b) { return f32(fmodD(a, b)); }

// Absolute value of a 32-bit integer without overflow on the most negative value.
inline int32_t absI32(int32_t x) {
  return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x;
}

}  // namespace lanterns
