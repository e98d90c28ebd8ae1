// Sines and cosines rounded to 32-bit floats: the library's results, rounded once.
#include "engine/fast_trig.h"

#include <cmath>

#include "engine/maths.h"

namespace lanterns {

float sinRounded(double x) { return f32(std::sin(x)); }
float cosRounded(double x) { return f32(std::cos(x)); }

void sinRoundedBatch(const double* x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = f32(std::sin(x[i]));
}

void sinCosRoundedBatch(const double* x, float* sinOut, float* cosOut, int n) {
  for (int i = 0; i < n; ++i) {
    sinOut[i] = f32(std::sin(x[i]));
    cosOut[i] = f32(std::cos(x[i]));
  }
}

void sinBracketBatch(const double* x, double* lo, double* hi, int n) {
  for (int i = 0; i < n; ++i) lo[i] = hi[i] = std::sin(x[i]);
}

}  // namespace lanterns
