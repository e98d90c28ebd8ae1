// A short delay line whose read position a sine sweeps, mixed with the input in one of five ways.
#include "effects/mod_delay.h"

#include <emmintrin.h>

#include <algorithm>

#include "engine/device_types.h"
#include "engine/fast_trig.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(ModDelay::kColumns == kColumnLayout[kModDelay][0] && kColumnLayout[kModDelay][1] == 0);

namespace {

// The nearest integer, ties to even, for the bounded values here: the sine keeps the delay within
// 0..535.5 frames, so every read position lies between 87664 and 176400.
int32_t nearest(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }

// Index into the line of a read position.
int lineIndex(double position) { return nearest(position) % ModDelay::kLineFrames; }

}  // namespace

ModDelay::ModDelay(const DeviceChunk& chunk)
    : stream_(chunk.payload, chunk.rows, kColumns, kColumns), line_(kLineFrames, 0.0f) {}

void ModDelay::tick() { stream_.consume(params_, kColumns); }

float ModDelay::phaseStepFor(uint8_t rate) { return f32(rate / 25.5 * 2.0 * 3.14159 / 44100.0); }

bool ModDelay::render(float* buffer, int frames, float gain) {
  const double w = phaseStepFor(params_[kRateColumn]);
  const double depth = params_[kDepthColumn];
  const uint8_t mode = params_[kMixModeColumn];
  const double g = gain;
  // The oscillator's sines a stretch at a time, so that they can be worked out side by side.
  constexpr int kStretch = 256;
  double phases[kStretch];
  float sines[kStretch];
  for (int start = 0; start < frames; start += kStretch) {
    const int n = std::min(kStretch, frames - start);
    for (int k = 0; k < n; ++k) {
      phases[k] = f32(static_cast<int32_t>(counter_ + static_cast<uint32_t>(k)) * w);
    }
    sinRoundedBatch(phases, sines, n);
    for (int k = 0; k < n; ++k) {
      const double delay = f32((static_cast<double>(sines[k]) + 1.1) * depth);
      // The nearest whole frame, not the truncation: the weights below take frac in [-0.5, 0.5].
      const double frac = f32(delay - static_cast<double>(nearest(delay)));
      const double newer = line_[lineIndex(write_ - delay + kLineFrames)];
      const double older = line_[lineIndex(write_ - delay - 1.0 + kLineFrames)];
      const float v = f32(static_cast<double>(f32(newer * (1.0 - frac) + older * frac)) + kTiny);

      float* frame = buffer + 2 * (start + k);
      // Only the left input is recorded, before the mix; in the modes that name no mix too.
      line_[write_] = frame[0];
      if (++write_ == kLineFrames) write_ = 0;
      for (int c = 0; c < 2; ++c) {
        const double x = frame[c];
        switch (mode) {
          case kReplace: frame[c] = v; break;
          case kAdd: frame[c] = f32(x + v); break;
          case kSubtract: frame[c] = f32(x - v); break;
          case kReverseSubtract: frame[c] = f32(v - x); break;
          case kRing: frame[c] = f32(g * ((x / g) * (v / g))); break;
          default: break;  // modes 5-254 pass the input through
        }
      }
    }
    counter_ += static_cast<uint32_t>(n);
  }
  return true;
}

std::unique_ptr<Device> makeModDelay(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<ModDelay>(chunk);
}

}  // namespace lanterns
