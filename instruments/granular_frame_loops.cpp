// The granular sampler's loops over the frames of a stretch, one copy per instruction set.
#include "instruments/granular_frame_loops.h"

#include <algorithm>

#include "engine/maths.h"
#include "engine/simd.h"

namespace lanterns {

namespace {

// An envelope at ages age .. age + n - 1, segment by segment, with the same expressions
// as SegmentEnvelope::value (a segment is only entered when the age lies inside it).
[[gnu::always_inline]] inline void envelopeFrames(const SegmentEnvelope& env, uint32_t age, int n, float* out) {
  const double l = env.sustain;
  const uint32_t decayStart = env.attack;
  const uint32_t holdStart = decayStart + env.decay;
  const uint32_t releaseStart = holdStart + env.hold;
  const uint32_t end = releaseStart + env.release;
  // The first frame at or past each boundary.
  const auto reach = [&](uint32_t boundary) {
    return boundary <= age ? 0 : static_cast<int>(std::min<uint32_t>(boundary - age, static_cast<uint32_t>(n)));
  };
  const int toDecay = reach(decayStart), toHold = reach(holdStart), toRelease = reach(releaseStart),
            toEnd = reach(end);
  int f = 0;
  for (; f < toDecay; ++f) out[f] = f32(static_cast<double>(age + static_cast<uint32_t>(f)) / env.attack);
  for (; f < toHold; ++f) {
    const uint32_t t = age + static_cast<uint32_t>(f) - decayStart;
    out[f] = f32(l + (1.0 - static_cast<double>(t) / env.decay) * (1.0 - l));
  }
  for (; f < toRelease; ++f) out[f] = env.sustain;
  for (; f < toEnd; ++f) {
    const uint32_t t = age + static_cast<uint32_t>(f) - releaseStart;
    out[f] = f32(l * (1.0 - static_cast<double>(t) / env.release));
  }
  for (; f < n; ++f) out[f] = 0.0f;
}

// What a voice's stretch adds to the buffer: both channels' sums at the gain and the voice's level.
[[gnu::always_inline]] inline void addFrames(const float* leftSum, const float* rightSum, const float* level,
                                             double gain, float* out, int n) {
  for (int f = 0; f < n; ++f) {
    out[2 * f] = f32(out[2 * f] + static_cast<double>(leftSum[f]) * gain * level[f]);
    out[2 * f + 1] = f32(out[2 * f + 1] + static_cast<double>(rightSum[f]) * gain * level[f]);
  }
}

[[gnu::always_inline]] inline void weighFrames(const GrainFrames& in, float* leftSum, float* rightSum, int n) {
  for (int f = 0; f < n; ++f) {
    const float a = f32(in.sampleA[f] * in.amplitude / 32766.0);
    const float b = f32(in.sampleB[f] * in.amplitude / 32766.0);
    const float frac = f32(static_cast<double>(in.pos[f]) - in.base[f]);
    const float v = f32(a + (static_cast<double>(b) - a) * frac);
    const double w = f32(static_cast<double>(in.env[f]) * v);
    leftSum[f] = f32(leftSum[f] + in.leftWeight * w);
    rightSum[f] = f32(rightSum[f] + in.rightWeight * w);
  }
}

}  // namespace

void envelopeSse2(const SegmentEnvelope& e, uint32_t age, int n, float* out) { envelopeFrames(e, age, n, out); }
void addSse2(const float* l, const float* r, const float* v, double g, float* out, int n) {
  addFrames(l, r, v, g, out, n);
}
LANTERNS_AVX2 void envelopeAvx2(const SegmentEnvelope& e, uint32_t age, int n, float* out) {
  envelopeFrames(e, age, n, out);
}
LANTERNS_AVX2 void addAvx2(const float* l, const float* r, const float* v, double g, float* out, int n) {
  addFrames(l, r, v, g, out, n);
}
LANTERNS_AVX512 void envelopeAvx512(const SegmentEnvelope& e, uint32_t age, int n,
                                                                  float* out) {
  envelopeFrames(e, age, n, out);
}
LANTERNS_AVX512 void addAvx512(const float* l, const float* r, const float* v, double g,
                                                             float* out, int n) {
  addFrames(l, r, v, g, out, n);
}

void weighSse2(const GrainFrames& in, float* l, float* r, int n) { weighFrames(in, l, r, n); }
// Wider copies of the same loop; the build forbids contraction, so no product is fused.
LANTERNS_AVX2 void weighAvx2(const GrainFrames& in, float* l, float* r, int n) {
  weighFrames(in, l, r, n);
}
LANTERNS_AVX512 void weighAvx512(const GrainFrames& in, float* l, float* r, int n) {
  weighFrames(in, l, r, n);
}

}  // namespace lanterns
