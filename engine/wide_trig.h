// Sines and cosines of doubles carried in double-double precision and rounded once: the same
// double on every platform, whatever its C library does.
#pragma once

namespace lanterns {

// sin(x) and cos(x) rounded to the nearest double. The working precision is about 2^-100
// relative, so a result is wrong only where the true value lies that close to the midpoint of
// two doubles. Infinities and NaNs give NaN.
double sinD(double x);
double cosD(double x);

}  // namespace lanterns
