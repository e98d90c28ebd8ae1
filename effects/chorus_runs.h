// Chorus line stretches whose taps read only samples written before them, four or eight frames at a time.
#pragma once

#include <cstdint>

#include "effects/chorus.h"

namespace lanterns {

// Frames by which the taps of eight frames in a row may lag the first frame's (the taps may lead
// it by up to three).
constexpr int kBehind = 4;

// Taps given per frame; writes `n` frames from `at` and their outputs into `out`.
LANTERNS_AVX2 void runIndependentAvx2(float* at, const int32_t* whole, const float* fraction,
                                                        double dry, double wet, double feedback, const float* in,
                                                        float* out, int n);
// Taps found from the sweep on the way, reading from `from`; run from frame `k` and give the frame
// they stopped at.
LANTERNS_AVX2 int runSweptAvx2(float* at, const float* from, const Chorus::Voice& v,
                                                 const Chorus::Sweep& sw, const float* in, float* out, int k, int n);
// The same for any processor: does none of the frames, leaving them all to the plain loop.
inline int runSweptNone(float*, const float*, const Chorus::Voice&, const Chorus::Sweep&, const float*, float*, int k,
                        int) {
  return k;
}
LANTERNS_AVX512_FMA int runSweptAvx512(float* at, const float* from,
                                                                           const Chorus::Voice& v,
                                                                           const Chorus::Sweep& sw, const float* in,
                                                                           float* out, int k, int n);

}  // namespace lanterns
