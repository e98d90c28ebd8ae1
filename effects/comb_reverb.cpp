// Eight feedback combs shared by both channels, each stepped by the left and then the right sample.
#include "effects/comb_reverb.h"

#include <bit>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(CombReverb::kColumns == kColumnLayout[16][0] && kColumnLayout[16][1] == 0);

CombReverb::CombReverb(const DeviceChunk& chunk)
    : stream_(chunk.payload, chunk.rows, kColumns, kColumns),
      lines_(static_cast<size_t>(kCombs) * kLineFrames, 0.0f) {}

void CombReverb::tick() { stream_.consume(params_, kColumns); }

bool CombReverb::isQuietNan(float x) {
  return (std::bit_cast<uint32_t>(x) & 0x7FC00000u) == 0x7FC00000u;
}

// Input plus feedback times the delayed sample goes into the line; the output crossfades between
// the input and the delayed sample.
float CombReverb::step(int k, float x) {
  float* slot = &lines_[static_cast<size_t>(k) * kLineFrames + position_[k]];
  const double xin = f32(static_cast<double>(x) + kTiny);
  const double b = *slot;
  const float y = f32(static_cast<double>(f32((1.0 - blend_) * xin + blend_ * b)) + kTiny);
  *slot = f32(feedback_ * b + xin);
  *slot = f32(static_cast<double>(*slot) + kTiny);
  if (++position_[k] == kCombLength[k]) position_[k] = 0;
  return y;
}

bool CombReverb::render(float* buffer, int frames, float) {
  const double dry = f32(params_[0] / 255.0);
  const double wet = f32(params_[1] / 255.0);
  // Room size 0 still leaves a feedback of 0.73.
  feedback_ = f32(params_[2] / 255.0 * 0.25 + static_cast<double>(0.73f));
  blend_ = f32(params_[3] / 255.0);
  for (int i = 0; i < frames; ++i) {
    float& left = buffer[2 * i];
    float& right = buffer[2 * i + 1];
    if (isQuietNan(left)) left = 0.0f;
    if (isQuietNan(right)) right = 0.0f;
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int k = 0; k < kCombs; ++k) {
      sumL = f32(static_cast<double>(sumL) + step(k, left));
      sumR = f32(static_cast<double>(sumR) + step(k, right));
    }
    left = f32(dry * left + wet * f32(static_cast<double>(sumL) + kTiny));
    right = f32(dry * right + wet * f32(static_cast<double>(sumR) + kTiny));
  }
  return true;
}

std::unique_ptr<Device> makeCombReverb(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<CombReverb>(chunk);
}

}  // namespace lanterns
