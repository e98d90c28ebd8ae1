// Each frame's filter cutoff from the voice's LFO sine and filter envelope, many frames at a time.
#pragma once

#include "engine/simd.h"

namespace lanterns {

// Each frame's cutoff from its LFO sine and filter envelope value, as SynthVoice::stepControls
// computes it one frame at a time, over as many whole vectors as fit; returns the frames done.
struct CutoffSources {
  const float* sine;
  const float* env;
  double envAmount;
  double base;
  double lfoAmount;
};

LANTERNS_AVX2 int cutoffAvx2(const CutoffSources& in, float* out, int frames);
LANTERNS_AVX512 int cutoffAvx512(const CutoffSources& in, float* out, int frames);
int cutoffNone(const CutoffSources&, float*, int);

inline int cutoffWide(const CutoffSources& in, float* out, int frames) {
  using Run = int (*)(const CutoffSources&, float*, int);
  static const Run wide = pickForIsa<Run>(cutoffNone, cutoffAvx2, cutoffAvx512);
  return wide(in, out, frames);
}

}  // namespace lanterns
