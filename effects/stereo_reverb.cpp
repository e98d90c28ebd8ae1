// Per channel eight damped combs into four all-passes; both channels stepped in step as two lanes.
#include "effects/stereo_reverb.h"

#include <bit>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(StereoReverb::kColumns == kColumnLayout[22][0] && kColumnLayout[22][1] == 0);

namespace {

using Lanes = StereoReverb::Lanes;

// The lane arithmetic runs with denormals-are-zero: every operand whose exponent field is zero
// counts as a zero of its own sign. Results are not flushed (no flush-to-zero), so a denormal
// result survives until it is next read. Flushing the operands here gives exactly what the
// vector unit's mode would, without touching the thread's floating-point control state, which
// every other device's scalar arithmetic shares.
inline float daz(float x) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  return (bits & 0x7F800000u) == 0 ? std::bit_cast<float>(bits & 0x80000000u) : x;
}

// One operation per lane, each rounded to a 32-bit float.
inline float mul(float a, float b) { return f32(static_cast<double>(daz(a)) * daz(b)); }
inline float add(float a, float b) { return f32(static_cast<double>(daz(a)) + daz(b)); }
inline float sub(float a, float b) { return f32(static_cast<double>(daz(a)) - daz(b)); }
inline float divide(float a, float b) { return f32(static_cast<double>(daz(a)) / daz(b)); }

inline Lanes mul(Lanes a, float k) { return {mul(a.l, k), mul(a.r, k)}; }
inline Lanes mul(float k, Lanes a) { return {mul(k, a.l), mul(k, a.r)}; }
inline Lanes add(Lanes a, Lanes b) { return {add(a.l, b.l), add(a.r, b.r)}; }
inline Lanes add(Lanes a, float k) { return {add(a.l, k), add(a.r, k)}; }
inline Lanes sub(Lanes a, Lanes b) { return {sub(a.l, b.l), sub(a.r, b.r)}; }
inline Lanes divide(Lanes a, float k) { return {divide(a.l, k), divide(a.r, k)}; }

}  // namespace

StereoReverb::StereoReverb(const DeviceChunk& chunk)
    : stream_(chunk.payload, chunk.rows, kColumns, kColumns),
      lines_(static_cast<size_t>(kPairs) * kLineFrames) {}

void StereoReverb::tick() { stream_.consume(params_, kColumns); }

bool StereoReverb::render(float* buffer, int frames, float gain) {
  const float dry = f32(params_[0] / 255.0);
  const float level = f32(params_[1] / 255.0);
  const float wet = f32(static_cast<double>(level) * level);
  const float feedback = f32(params_[2] / 255.0);
  const float damping = f32(params_[3] / 255.0);
  const float diffusion = f32(params_[4] / 255.0);
  const float om = f32(1.0 - damping);
  for (int i = 0; i < frames; ++i) {
    const Lanes in = divide(Lanes{buffer[2 * i], buffer[2 * i + 1]}, gain);
    Lanes sum;
    for (int c = 0; c < kCombPairs; ++c) {
      Lanes& slot = lines_[static_cast<size_t>(c) * kLineFrames + position_[c]];
      const Lanes out = slot;
      // The low-pass sits only in the feedback path; the comb's output is the undamped sample.
      lowpass_[c] = add(mul(damping, lowpass_[c]), mul(om, out));
      slot = add(add(mul(feedback, lowpass_[c]), in), kTiny);
      if (++position_[c] == kLength[c]) position_[c] = 0;
      sum = add(sum, out);
    }
    Lanes x = sum;
    for (int m = kCombPairs; m < kPairs; ++m) {
      Lanes& slot = lines_[static_cast<size_t>(m) * kLineFrames + position_[m]];
      const Lanes a = slot;
      slot = add(add(mul(diffusion, a), x), kTiny);
      if (++position_[m] == kLength[m]) position_[m] = 0;
      x = sub(a, x);
    }
    const Lanes result = add(mul(add(mul(in, dry), mul(x, wet)), gain), kTiny);
    buffer[2 * i] = result.l;
    buffer[2 * i + 1] = result.r;
  }
  return true;
}

std::unique_ptr<Device> makeStereoReverb(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<StereoReverb>(chunk);
}

}  // namespace lanterns
