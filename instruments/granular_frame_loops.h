// The granular sampler's loops over the frames of a stretch, one copy per instruction set.
#pragma once

#include <cstdint>

#include "engine/simd.h"
#include "instruments/segment_envelope.h"

namespace lanterns {

// Wider copies of the same loops, one per instruction set; the build forbids contraction, so no
// product is fused.
struct StretchFns {
  void (*envelope)(const SegmentEnvelope&, uint32_t, int, float*);
  void (*add)(const float*, const float*, const float*, double, float*, int);
};

// An envelope at ages age .. age + n - 1.
void envelopeSse2(const SegmentEnvelope& e, uint32_t age, int n, float* out);
LANTERNS_AVX2 void envelopeAvx2(const SegmentEnvelope& e, uint32_t age, int n, float* out);
LANTERNS_AVX512 void envelopeAvx512(const SegmentEnvelope& e, uint32_t age, int n,
                                                                  float* out);
// What a voice's stretch adds to the buffer: both channels' sums at the gain and the voice's level.
void addSse2(const float* l, const float* r, const float* v, double g, float* out, int n);
LANTERNS_AVX2 void addAvx2(const float* l, const float* r, const float* v, double g, float* out, int n);
LANTERNS_AVX512 void addAvx512(const float* l, const float* r, const float* v, double g,
                                                             float* out, int n);

inline const StretchFns& stretchFns() {
  static const StretchFns fns = pickForIsa(StretchFns{envelopeSse2, addSse2}, StretchFns{envelopeAvx2, addAvx2},
                                           StretchFns{envelopeAvx512, addAvx512});
  return fns;
}

inline void fillEnvelope(const SegmentEnvelope& env, uint32_t age, int n, float* out) {
  stretchFns().envelope(env, age, n, out);
}

// What one grain adds to the frames of a stretch, from each frame's two sample values, position,
// floor and envelope. No value is carried from frame to frame, so the loop runs lane by lane on
// vector units; each step is the same double expression rounded at the same places.
struct GrainFrames {
  const float* sampleA;  // the sample at floor(position)
  const float* sampleB;  // and the one after it
  const float* pos;
  const double* base;    // floor(position)
  const float* env;
  double amplitude, leftWeight, rightWeight;
};

void weighSse2(const GrainFrames& in, float* l, float* r, int n);
LANTERNS_AVX2 void weighAvx2(const GrainFrames& in, float* l, float* r, int n);
LANTERNS_AVX512 void weighAvx512(const GrainFrames& in, float* l, float* r, int n);

using WeighFn = void (*)(const GrainFrames&, float*, float*, int);
inline WeighFn weighForIsa() { return pickForIsa<WeighFn>(weighSse2, weighAvx2, weighAvx512); }

}  // namespace lanterns
