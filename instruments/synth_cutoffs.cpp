// Each frame's filter cutoff from the voice's LFO sine and filter envelope, many frames at a time.
#include "instruments/synth_cutoffs.h"

#include <cstring>

#include "instruments/float_lanes.h"

// Vector types cross no call here: their helpers are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanterns {

namespace {

// The lanes go through the same operations in the same order, and the clamps' comparisons are
// false for a NaN as the scalar ones are.
template <typename D, typename F>
inline __attribute__((always_inline)) int cutoffLanes(const CutoffSources& in, float* out,
                                                      int frames) {
  constexpr int kWidth = sizeof(D) / sizeof(double);
  const F high = F{} + 22000.0f;
  const F low = F{} + 10.0f;
  int i = 0;
  for (; i + kWidth <= frames; i += kWidth) {
    const D lfo = roundLanes<D, F>((loadLanes<D, F>(in.sine + i) + 1.0) * 0.5);
    F f = __builtin_convertvector(in.envAmount * loadLanes<D, F>(in.env + i) + in.base +
                                      in.lfoAmount * lfo,
                                  F);
    f = f < high ? f : high;
    f = f > low ? f : low;
    std::memcpy(out + i, &f, sizeof f);
  }
  return i;
}

}  // namespace

LANTERNS_AVX2 int cutoffAvx2(const CutoffSources& in, float* out, int frames) {
  return cutoffLanes<D4, F4>(in, out, frames);
}
LANTERNS_AVX512 int cutoffAvx512(const CutoffSources& in, float* out,
                                                    int frames) {
  return cutoffLanes<D8, F8>(in, out, frames);
}
int cutoffNone(const CutoffSources&, float*, int) { return 0; }

}  // namespace lanterns
