// The synthesizer voice's waveforms, one value at a time or over a run of phases.
#pragma once

#include "engine/lcg.h"

namespace lanterns {

// The value of waveform `wave` (SynthVoice::Wave; bytes past the table are silent) at `phase`,
// in periods. The noise wave draws from `lcg`.
float waveValue(int wave, double phase, Lcg& lcg);

// waveValue at each of `count` phases, times `level`, into `out`, for every wave but noise.
// `phase` is overwritten.
void waveRun(int wave, double* phase, float level, float* out, int count);

}  // namespace lanterns
