// Eight feedback combs shared by both channels, each stepped by the left and then the right sample.
#include "effects/comb_reverb.h"

#include <algorithm>
#include <bit>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(CombReverb::kColumns == kColumnLayout[16][0] && kColumnLayout[16][1] == 0);

CombReverb::CombReverb(const DeviceChunk& chunk)
    : stream_(chunk.payload, chunk.rows, kColumns, kColumns),
      lines_(lineStart(kCombs), 0.0f) {}

void CombReverb::tick() { stream_.consume(params_, kColumns); }

bool CombReverb::isQuietNan(float x) {
  return (std::bit_cast<uint32_t>(x) & 0x7FC00000u) == 0x7FC00000u;
}

// Input plus feedback times the delayed sample goes into the line; the output crossfades between
// the input and the delayed sample.
float CombReverb::stepAt(float* slot, float x) const {
  const double xin = f32(static_cast<double>(x) + kTiny);
  const double b = *slot;
  const float y = f32(static_cast<double>(f32((1.0 - blend_) * xin + blend_ * b)) + kTiny);
  *slot = f32(feedback_ * b + xin);
  *slot = f32(static_cast<double>(*slot) + kTiny);
  return y;
}

float CombReverb::step(int k, float x) {
  const float y = stepAt(&lines_[lineStart(k) + position_[k]], x);
  if (++position_[k] == kCombLength[k]) position_[k] = 0;
  return y;
}

bool CombReverb::render(float* buffer, int frames, float) {
  const double dry = f32(params_[0] / 255.0);
  const double wet = f32(params_[1] / 255.0);
  // Room size 0 still leaves a feedback of 0.73.
  feedback_ = f32(params_[2] / 255.0 * 0.25 + static_cast<double>(0.73f));
  blend_ = f32(params_[3] / 255.0);
  auto output = [&](float& left, float& right, float sumL, float sumR) {
    left = f32(dry * left + wet * f32(static_cast<double>(sumL) + kTiny));
    right = f32(dry * right + wet * f32(static_cast<double>(sumR) + kTiny));
  };
  for (int i = 0; i < frames;) {
    // Each frame moves every comb by two places. In a run of frames that ends before any comb
    // wraps, the combs move straight on; a frame whose two steps straddle a wrap goes alone.
    int run = frames - i;
    for (int k = 0; k < kCombs; ++k) run = std::min(run, (kCombLength[k] - position_[k]) / 2);
    if (run == 0) {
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
      output(left, right, sumL, sumR);
      ++i;
      continue;
    }
    float* at[kCombs];
    for (int k = 0; k < kCombs; ++k) at[k] = &lines_[lineStart(k) + position_[k]];
    for (int j = 0; j < run; ++j) {
      float& left = buffer[2 * (i + j)];
      float& right = buffer[2 * (i + j) + 1];
      if (isQuietNan(left)) left = 0.0f;
      if (isQuietNan(right)) right = 0.0f;
      float sumL = 0.0f;
      float sumR = 0.0f;
      for (int k = 0; k < kCombs; ++k) {
        sumL = f32(static_cast<double>(sumL) + stepAt(at[k] + 2 * j, left));
        sumR = f32(static_cast<double>(sumR) + stepAt(at[k] + 2 * j + 1, right));
      }
      output(left, right, sumL, sumR);
    }
    for (int k = 0; k < kCombs; ++k) {
      position_[k] += 2 * run;
      if (position_[k] == kCombLength[k]) position_[k] = 0;
    }
    i += run;
  }
  return true;
}

std::unique_ptr<Device> makeCombReverb(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<CombReverb>(chunk);
}

}  // namespace lanterns
