// Sines and cosines rounded to 32-bit floats, equal to rounding the correctly rounded double.
#pragma once

#include "engine/simd.h"

namespace lanterns {

// float(sin(x)) and float(cos(x)) for a double argument, bit for bit what rounding sinD and cosD
// (engine/wide_trig.h) gives, for every x: no C library's sine is asked, so every platform agrees.
float sinRounded(double x);
float cosRounded(double x);

// The same over arrays; `x` and the outputs may not overlap. n may be 0.
void sinRoundedBatch(const double* x, float* out, int n);
void sinCosRoundedBatch(const double* x, float* sinOut, float* cosOut, int n);

// For callers that use the double sine itself: lo[i] <= sinD(x[i]) <= hi[i]. A caller whose
// result is monotonic in the sine computes it from both ends; when the two agree, that is the
// result sinD gives, and when they differ it calls sinD. lo == hi means the value is sinD's own.
void sinBracketBatch(const double* x, double* lo, double* hi, int n);

// The batch functions above run on the instruction set that activeIsa() names.
// The batch functions of one instruction set, for tests and the verifier; `isa` must be available.
struct TrigBatch {
  void (*sinRounded)(const double* x, float* out, int n);
  void (*sinCosRounded)(const double* x, float* sinOut, float* cosOut, int n);
  void (*sinBracket)(const double* x, double* lo, double* hi, int n);
  void (*cosBracket)(const double* x, double* lo, double* hi, int n);  // the same for the cosine
};
const TrigBatch& trigBatchFor(Isa isa);

}  // namespace lanterns
