// One equaliser band's step and mix, shared by the single and the paired loops.
#pragma once

#include <cstdint>

#include "effects/equalizer.h"
#include "engine/maths.h"
#include "engine/svf.h"

namespace lanterns {

// Per band: the complementary tap that a cut blends toward, and the tap that a boost adds.
inline constexpr int kEqCutTap[Equalizer::kBands] = {Svf::kHigh, Svf::kNotch, Svf::kLow};
inline constexpr int kEqBoostTap[Equalizer::kBands] = {Svf::kLow, Svf::kBand, Svf::kHigh};

// One band's output for input y.
template <bool kFused>
__attribute__((always_inline)) inline float mixEqBand(Svf& band, const Equalizer::BandMix& mix, int b,
                                                      float y) {
  if (mix.cuts[b]) {
    // At 128 the blend weight is 1, so the formula itself gives the input back.
    const double t = band.stepInBlock<kFused>(y, kEqCutTap[b]);
    return f32(t + (y - t) * mix.blend[b]);
  }
  return f32(y + band.stepInBlock<kFused>(y, kEqBoostTap[b]) * mix.boost[b]);
}

}  // namespace lanterns
