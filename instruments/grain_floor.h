// The floor of a grain's position as a 64-bit integer.
#pragma once

#include <cstdint>

namespace lanterns {

// floor(x) as a 64-bit integer, by truncation and a step down for negative fractions (no libm
// call per grain); positions beyond 2^62, which no sample reaches, read as far away.
inline int64_t floorToInt64(float x) {
  const double d = x;
  if (!(d > -4.6e18 && d < 4.6e18)) return INT64_MIN / 2;
  const int64_t t = static_cast<int64_t>(d);
  return static_cast<double>(t) > d ? t - 1 : t;
}

}  // namespace lanterns
