// State-variable filter shared by the filter and equaliser devices.
#pragma once

#include <cmath>

#include "engine/simd.h"
#include "engine/maths.h"

namespace lanterns {

struct Svf {
  enum Tap { kBypass = 0, kLow = 1, kHigh = 2, kBand = 3, kNotch = 4 };

  // pi / 88200 with pi as a float and the quotient rounded to float.
  static constexpr float kFreqScale = 3.561896664905362e-05f;

  float f = 0.0f;  // coefficient
  float q = 0.0f;  // damping
  float low = 0.0f;
  float high = 0.0f;
  float band = 0.0f;
  float notch = 0.0f;

  void setup(float frequency, float resonance) {
    f = f32(static_cast<double>(sinF(f32(static_cast<double>(frequency) * kFreqScale))) + kTiny);
    q = f32(static_cast<double>(f32(1.0 - resonance)) + kTiny);
  }

  // float(x + 1e-24). From 2^-50 up the offset is below half a unit in the last place of x, so
  // the sum is x itself: a predicted branch then keeps the addition off the filter's feedback
  // path. NaN takes the addition and stays NaN.
  static float plusTiny(float x) {
    if (__builtin_expect(std::fabs(x) >= 0x1p-50f, 1)) return x;
    return f32(static_cast<double>(x) + kTiny);
  }

  // band * f + state. With kFused it is one fused multiply-add: band and f are floats, so their
  // product is exact in double (24 + 24 bits < 53) and the fused sum is the separate multiply then
  // add, bit for bit. Only code built for an FMA target passes true; elsewhere fma is a library
  // call.
  template <bool kFused>
  static double mulAdd(float a, double b, float c) {
    if constexpr (kFused) return __builtin_fma(a, b, c);
    return a * b + c;
  }

  // The input enters the high-pass equation scaled by the damping, so the low-pass gain is about q.
  template <bool kFused = false>
  float step(float x, int tap) {
    if (tap == kBypass) return x;
    const double fd = f, qd = q;
    low = plusTiny(f32(mulAdd<kFused>(band, fd, low)));
    high = plusTiny(f32(static_cast<double>(f32(static_cast<double>(x) + kTiny)) * qd - low - band * qd));
    band = plusTiny(f32(mulAdd<kFused>(high, fd, band)));
    notch = plusTiny(f32(static_cast<double>(high) + low));
    switch (tap) {
      case kLow: return low;
      case kHigh: return high;
      case kBand: return band;
      default: return notch;
    }
  }

  // step() for block loops: the notch feeds nothing back, so unless it is the tap it is left to
  // finishBlock(), which a loop calls once after stepping at least once.
  template <bool kFused = false>
  float stepInBlock(float x, int tap) {
    if (tap == kNotch || tap == kBypass) return step<kFused>(x, tap);
    const double fd = f, qd = q;
    low = plusTiny(f32(mulAdd<kFused>(band, fd, low)));
    high = plusTiny(f32(static_cast<double>(f32(static_cast<double>(x) + kTiny)) * qd - low - band * qd));
    band = plusTiny(f32(mulAdd<kFused>(high, fd, band)));
    switch (tap) {
      case kLow: return low;
      case kHigh: return high;
      default: return band;
    }
  }
  // Whether block loops may take the fused path: chosen with the instruction set activeIsa() names,
  // so that LANTERNS_ISA=sse2 forces the separate multiply and add here too.
  static bool fusedAvailable() { return fusedMultiplyAddActive(); }

  void finishBlock() { notch = plusTiny(f32(static_cast<double>(high) + low)); }
};

}  // namespace lanterns
