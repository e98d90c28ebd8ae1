// Two independent feedback delays, one per channel, their lengths set in steps of 340 frames.
#include "effects/stereo_delay.h"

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
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      Lane& lane = lanes_[c];
      float* slot = &lane.line[lane.position];
      const double x = buffer[2 * i + c];
      const double d = *slot;
      const float out = f32(static_cast<double>(f32(dry[c] * x + wet[c] * d)) + kTiny);
      // The tiny offset on the line and on the output keeps the echoes out of the denormals.
      *slot = f32(x + feedback[c] * d);
      *slot = f32(static_cast<double>(*slot) + kTiny);
      buffer[2 * i + c] = out;
      // After a shorter length arrives, a position past its end wraps into the new range here.
      if (++lane.position >= cycle[c]) lane.position %= cycle[c];
    }
  }
  return true;
}

std::unique_ptr<Device> makeStereoDelay(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<StereoDelay>(chunk);
}

}  // namespace lanterns
