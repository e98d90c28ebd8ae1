// Two independent feedback delays, one per channel, their lengths set in steps of 340 frames.
#include "effects/stereo_delay.h"

#include <algorithm>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(StereoDelay::kColumns == kColumnLayout[5][0] && kColumnLayout[5][1] == 0);
static_assert(254 * StereoDelay::kLengthStep <= StereoDelay::kLineFrames);

StereoDelay::StereoDelay(const DeviceChunk& chunk) : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {
  for (Lane& lane : lanes_) lane.line.assign(kLineFrames, 0.0f);
}

void StereoDelay::tick() { stream_.consume(params_, kColumns); }

bool StereoDelay::render(float* buffer, int frames, float) {
  double dry[2], wet[2], feedback[2];
  int cycle[2];
  for (int c = 0; c < 2; ++c) {
    dry[c] = params_[0 + c] / 255.0;
    wet[c] = params_[2 + c] / 255.0;
    cycle[c] = cycleFor(params_[4 + c]);
    feedback[c] = params_[8 + c] / 255.0;
  }
  // The channels share nothing, so each runs through the block on its own.
  for (int c = 0; c < 2; ++c) {
    Lane& lane = lanes_[c];
    float* line = lane.line.data();
    for (int i = 0; i < frames;) {
      // Frames until the position reaches the end of the length; after a shorter length arrives,
      // a position past its end takes one step alone and wraps into the new range.
      const int run = lane.position < cycle[c] ? std::min(frames - i, cycle[c] - lane.position) : 1;
      for (int k = 0; k < run; ++k) {
        float* slot = line + lane.position + k;
        float& sample = buffer[2 * (i + k) + c];
        const double x = sample;
        const double d = *slot;
        // The tiny offset on the line and on the output keeps the echoes out of the denormals.
        sample = f32(static_cast<double>(f32(dry[c] * x + wet[c] * d)) + kTiny);
        *slot = f32(static_cast<double>(f32(x + feedback[c] * d)) + kTiny);
      }
      lane.position += run;
      if (lane.position >= cycle[c]) lane.position %= cycle[c];
      i += run;
    }
  }
  return true;
}

std::unique_ptr<Device> makeStereoDelay(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<StereoDelay>(chunk);
}

}  // namespace lanterns
