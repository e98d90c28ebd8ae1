// Waveshaper with a knee: the excess over the level is divided down, then the drive scales all.
#include "effects/distortion.h"

#include <cmath>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

// Fails the build if the column count disagrees with this device's row in kColumnLayout, or if
// that row's second entry is not zero.
static_assert(Distortion::kColumns == kColumnLayout[kDistortion][0] && kColumnLayout[kDistortion][1] == 0);

Distortion::Distortion(const DeviceChunk& chunk)
    : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {}

void Distortion::tick() { stream_.consume(params_, kColumns); }

float Distortion::levelFor(uint8_t b) { return f32(b / 255.0); }

float Distortion::driveFor(uint8_t b) { return f32(b / 255.0 * 20.0); }

bool Distortion::render(float* buffer, int frames, float gain) {
  const double level = levelFor(params_[kLevelColumn]);
  const double divisor = divisorFor(params_[kDivisorColumn]);
  const double drive = driveFor(params_[kDriveColumn]);
  const double g = gain;
  const int count = 2 * frames;
  for (int i = 0; i < count; ++i) {
    // Samples arrive scaled by the gain. The shaping works on the unscaled value, and the result
    // is scaled back at the end.
    const float y = f32(buffer[i] / g);
    double m = std::fabs(static_cast<double>(y));
    // Knee example: level byte 128 gives L ≈ 0.502. With divisor byte 4, m = 0.9 becomes 0.502 +
    // 0.398 / 4 ≈ 0.602. Values at or below L pass unchanged.
    if (m > level) m = f32(level + (m - level) / divisor);
    // Negative zero counts as positive here, so it comes out as +0.
    const double s = y < 0.0f ? -1.0 : 1.0;
    const float v = f32(m * drive * s);
    buffer[i] = f32(v * g);
  }
  return true;
}

std::unique_ptr<Device> makeDistortion(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<Distortion>(chunk);
}

}  // namespace lanterns
