// Hard clipper: a pre-gain, then the signal is held inside plus and minus the clip level.
#include "effects/clipper.h"

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

// Ties the column count to the layout table, and requires the table's second entry for the clipper
// to be zero.
static_assert(Clipper::kColumns == kColumnLayout[kClipper][0] && kColumnLayout[kClipper][1] == 0);

Clipper::Clipper(const DeviceChunk& chunk) : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {}

void Clipper::tick() { stream_.consume(params_, kColumns); }

float Clipper::preGainFor(uint8_t b) { return f32(b / 25.5 + 1.0); }

float Clipper::clipLevelFor(uint8_t b) { return f32(b / 255.0); }

bool Clipper::render(float* buffer, int frames, float gain) {
  const double pre = preGainFor(params_[kPreGainColumn]);
  const float top = clipLevelFor(params_[kClipLevelColumn]);
  const double g = gain;
  const int count = 2 * frames;
  for (int i = 0; i < count; ++i) {
    // Divides out the gain before the pre-gain and multiplies it back afterwards, so the clip
    // level applies to the unscaled signal. With pre byte 51 (P = 3) and level byte 255, 0.5
    // becomes 1.5 and is clipped to 1.
    float y = f32(static_cast<double>(f32(buffer[i] / g)) * pre);
    if (y > top) y = top;
    if (y < -top) y = -top;
    buffer[i] = f32(y * g);
  }
  return true;
}

std::unique_ptr<Device> makeClipper(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<Clipper>(chunk);
}

}  // namespace lanterns
