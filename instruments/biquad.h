// Second-order filter of the synthesizer voice, set up from the Audio EQ Cookbook forms at 44100 Hz.
#pragma once

#include "engine/fast_trig.h"
#include "engine/maths.h"

namespace lanterns {

struct Biquad {
  enum Type { kBypass = 0, kLowPass, kHighPass, kBandPassPeakQ, kBandPass, kNotch, kAllPass };
  static constexpr int kTypeCount = 7;
  // 2 pi as a 32-bit float.
  static constexpr double kTwoPiFloat = 6.2831854820251465;

  // Coefficients already divided by a0: c0..c2 feed forward, c3 and c4 feed back.
  float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;
  float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;

  void clear() { *this = Biquad{}; }

  // The angle whose sine and cosine set the filter up for `cutoff` Hz.
  static double angle(float cutoff) { return f32(static_cast<double>(cutoff) * kTwoPiFloat / 44100.0); }

  // Writes only the coefficients. `type` is 1..6; `q` must be above 0 so that alpha stays finite.
  void setup(int type, float cutoff, float q) {
    const double w = angle(cutoff);
    setupFrom(type, sinRounded(w), cosRounded(w), q);
  }

  // The set-up from the rounded sine and cosine of angle(cutoff), so that callers can compute
  // those for many set-ups at once.
  // The plain form that every set-up run equals.
  void setupFrom(int type, float sine, float cosine, float q) {
    const double sn = sine;
    const double cs = cosine;
    const double alpha = f32(sn / (2.0 * static_cast<double>(q)));
    const auto round = [](double v) -> double { return f32(v); };
    const Terms<double> t = terms<double, double>(type, sn, cs, alpha, round);
    c0 = f32(t.b0 / t.a0);
    c1 = f32(t.b1 / t.a0);
    c2 = f32(t.b2 / t.a0);
    c3 = f32(t.a1 / t.a0);
    c4 = f32(t.a2 / t.a0);
  }

  // The numerator (b) and denominator (a) terms of a set-up, before the division by a0, in
  // lanes of any width: `V` holds values of `T`, and `round` takes each to the nearest float
  // (nothing to do when `T` is float). Every set-up form, plain or in vectors, goes through here.
  // Always inlined, so that no vector crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
  template <typename V>
  struct Terms {
    V b0, b1, b2, a0, a1, a2;
  };
  template <typename V, typename T, typename Round>
  static inline __attribute__((always_inline)) Terms<V> terms(int type, V sn, V cs, V alpha,
                                                              Round round) {
    const V zero{};
    const V one = zero + T(1);
    Terms<V> t;
    switch (type) {
      case kLowPass: t.b0 = round((one - cs) / T(2)); t.b1 = round(one - cs); t.b2 = t.b0; break;
      case kHighPass: t.b0 = round((one + cs) / T(2)); t.b1 = round(-(one + cs)); t.b2 = t.b0; break;
      case kBandPassPeakQ: t.b0 = round(sn / T(2)); t.b1 = zero; t.b2 = round(-sn / T(2)); break;
      case kBandPass: t.b0 = alpha; t.b1 = zero; t.b2 = -alpha; break;
      case kNotch: t.b0 = one; t.b1 = round(T(-2) * cs); t.b2 = one; break;
      default:  // all-pass
        t.b0 = round(one - alpha);
        t.b1 = round(T(-2) * cs);
        t.b2 = round(one + alpha);
        break;
    }
    t.a0 = round(one + alpha);
    t.a1 = round(T(-2) * cs);
    t.a2 = round(one - alpha);
    return t;
  }
#pragma GCC diagnostic pop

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
