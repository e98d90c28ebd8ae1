// Second-order filter of the synthesizer voice, set up from the Audio EQ Cookbook forms at 44100 Hz.
#pragma once

#include "engine/fast_trig.h"
#include "engine/maths.h"

namespace lanterns {

struct Biquad {
  enum Type { kBypass = 0, kLowPass, kHighPass, kBandPassPeakQ, kBandPass, kNotch, kAllPass };
  static constexpr int kTypeCount = 7;
  // 2 pi as a 32-bit float.
  static constexpr double kTwoPi = 6.2831854820251465;

  // Coefficients already divided by a0: c0..c2 feed forward, c3 and c4 feed back.
  float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;
  float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;

  void clear() { *this = Biquad{}; }

  // The angle whose sine and cosine set the filter up for `cutoff` Hz.
  static double angle(float cutoff) { return f32(static_cast<double>(cutoff) * kTwoPi / 44100.0); }

  // Writes only the coefficients. `type` is 1..6; `q` must be above 0 so that alpha stays finite.
  void setup(int type, float cutoff, float q) {
    const double w = angle(cutoff);
    setupFrom(type, sinRounded(w), cosRounded(w), q);
  }

  // The set-up from the rounded sine and cosine of angle(cutoff), so that callers can compute
  // those for many set-ups at once.
  void setupFrom(int type, float sine, float cosine, float q) {
    const double sn = sine;
    const double cs = cosine;
    const double alpha = f32(sn / (2.0 * static_cast<double>(q)));
    double b0 = 0, b1 = 0, b2 = 0;
    switch (type) {
      case kLowPass: b0 = f32((1 - cs) / 2); b1 = f32(1 - cs); b2 = b0; break;
      case kHighPass: b0 = f32((1 + cs) / 2); b1 = f32(-(1 + cs)); b2 = b0; break;
      case kBandPassPeakQ: b0 = f32(sn / 2); b1 = 0; b2 = f32(-sn / 2); break;
      case kBandPass: b0 = alpha; b1 = 0; b2 = -alpha; break;
      case kNotch: b0 = 1; b1 = f32(-2 * cs); b2 = 1; break;
      default: b0 = f32(1 - alpha); b1 = f32(-2 * cs); b2 = f32(1 + alpha); break;  // all-pass
    }
    const double a0 = f32(1 + alpha);
    const double a1 = f32(-2 * cs);
    const double a2 = f32(1 - alpha);
    c0 = f32(b0 / a0);
    c1 = f32(b1 / a0);
    c2 = f32(b2 / a0);
    c3 = f32(a1 / a0);
    c4 = f32(a2 / a0);
  }

  // setupFrom for `count` set-ups at once, several at a time in vector lanes (as wide as the
  // instruction set chosen for the batched sines allows), each lane giving setupFrom's results. Coefficient m of set-up k goes to out[m * stride + k].
  // With an odd count, sine[count] and cosine[count] are read (any value) and out[m * stride +
  // count] written.
  static void setupRun(int type, const float* sine, const float* cosine, float q, int count,
                       float* out, int stride);

  float process(float x) {
    const double y = static_cast<double>(c1) * x1 + static_cast<double>(c0) * x +
                     static_cast<double>(c2) * x2 - static_cast<double>(c3) * y1 -
                     static_cast<double>(c4) * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = f32(y);
    return y1;
  }
};

}  // namespace lanterns
