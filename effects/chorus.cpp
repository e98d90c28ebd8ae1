// Up to six swept delay voices per channel, each feeding part of its output back into its line.
#include "effects/chorus.h"

#include <cmath>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(Chorus::kColumns == kColumnLayout[24][0] && kColumnLayout[24][1] == 0);
// The longest delay, 2 x base + 1 frames, stays inside a line.
static_assert(2.0 * Chorus::kBaseFrames + 1.0 < Chorus::kLineFrames);

Chorus::Chorus(const DeviceChunk& chunk) : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {
  for (Line& line : lines_) line.samples.assign(kLineFrames, 0.0f);
}

void Chorus::tick() { stream_.consume(params_, kColumns); }

bool Chorus::render(float* buffer, int frames, float) {
  const double dry = f32(params_[0] / 255.0);
  const double wet = f32(params_[1] / 255.0);
  const double base = f32(params_[2] / 255.0);
  const double depth = f32(params_[3] / 255.0);
  const double feedback = f32(params_[4] / 255.0);
  const double inc = f32(static_cast<double>(f32(params_[5] / 255.0)) / 44100.0 * 10.0);
  // Byte 0 gives a small negative offset: the byte less one, in integers.
  const double offset = f32((params_[6] - 1) / 255.0 * 3.14 * 0.5);
  const int voices = voicesFor(params_[7]);

  double baseDelay[kMaxVoices];
  double sweep[kMaxVoices];
  for (int j = 0; j < voices; ++j) {
    // Each voice 0.01 of the base range (141.12 frames) shorter than the one before.
    baseDelay[j] = f32((base - j / 100.0) * kBaseFrames);
    sweep[j] = f32(baseDelay[j] * depth);
  }

  for (int i = 0; i < 2 * frames; ++i) {
    const int ch = i & 1;
    const float x = buffer[i];
    const double held = static_cast<double>(x) * dry;
    float sum = 0.0f;
    for (int j = 0; j < voices; ++j) {
      Line& line = lines_[2 * j + ch];
      line.phase += inc;
      const float d = heldDelay(f32(baseDelay[j] + sweep[j] * std::sin(line.phase + (ch == 1 ? offset : 0.0)) + 1.0));
      const int k = static_cast<int>(std::floor(d));
      const double fr = f32(static_cast<double>(d) - k);
      // The samples k and k + 1 frames back; 1 <= k < kLineFrames - 1, so one wrap is enough.
      int back = line.write - k;
      if (back < 0) back += kLineFrames;
      const double s0 = line.samples[back];
      const double s1 = line.samples[back == 0 ? kLineFrames - 1 : back - 1];
      // The dry part rides in every voice, so the lines' feedback carries it too.
      const float y = f32(held + wet * (s0 + (s1 - s0) * fr));
      line.samples[line.write] = f32(static_cast<double>(x) + feedback * y);
      if (++line.write == kLineFrames) line.write = 0;
      sum = f32(static_cast<double>(sum) + y);
    }
    buffer[i] = sum;
  }
  return true;
}

std::unique_ptr<Device> makeChorus(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<Chorus>(chunk);
}

}  // namespace lanterns
