// The synthesizer voice's two filters run over a chunk, their output added into the device buffer.
#pragma once

#include "instruments/biquad.h"

namespace lanterns {

// One voice's filters over a chunk: both sides' input (the copies' average times the amplitude
// envelope), where the coefficients change, and the two filters, which always share their
// coefficients.
struct FilterChunk {
  const float* inL;
  const float* inR;
  const int* setupAt;        // index of the frame's set-up, or -1 where the coefficients stay
  const float* coefficient;  // coefficient m of set-up k at coefficient[m * stride + k]
  int stride;
  Biquad* left;
  Biquad* right;
};

// Adds float(y x gain + buffer) for both sides' filter output y into the interleaved stereo
// buffer, or with `replace` writes them as if added to a cleared buffer.
void filterChunk(const FilterChunk& v, int frames, float gain, bool replace, float* buffer);

// filterChunk for `a` and then for `b`, in one pass: every sample still takes a's output first
// and b's next, while the two voices' feedback chains overlap.
void filterChunkPair(const FilterChunk& a, const FilterChunk& b, int frames, float gain,
                     bool replace, float* buffer);

}  // namespace lanterns
