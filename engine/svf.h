// State-variable filter shared by the filter and equaliser devices.
#pragma once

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

  // The input enters the high-pass equation scaled by the damping, so the low-pass gain is about q.
  float step(float x, int tap) {
    if (tap == kBypass) return x;
    const double fd = f, qd = q;
    low = f32(static_cast<double>(f32(band * fd + low)) + kTiny);
    high = f32(static_cast<double>(f32(static_cast<double>(f32(static_cast<double>(x) + kTiny)) * qd - low - band * qd)) + kTiny);
    band = f32(static_cast<double>(f32(high * fd + band)) + kTiny);
    notch = f32(static_cast<double>(f32(static_cast<double>(high) + low)) + kTiny);
    switch (tap) {
      case kLow: return low;
      case kHigh: return high;
      case kBand: return band;
      default: return notch;
    }
  }
};

}  // namespace lanterns
