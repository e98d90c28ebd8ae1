// Construction and lookups of the shared wave, curve and noise tables, and the pitch rule.
#include "engine/tables.h"

#include "engine/maths.h"

namespace lanterns {

void WaveTables::build(Lcg& lcg) {
  for (int t = 0; t < kCount; ++t) {
    for (int j = 0; j < kSize; ++j) {
      // `b` is the position within one period, from 0 up to just under 1.
      const double b = j / 2048.0;
      float v = 0.0f;
      switch (t) {
        // The sine spans 2 x 3.14f radians, a little short of a full turn.
        case kSine: v = sinF(f32(b * 3.14f * 2)); break;
        case kSquare: v = j < 1024 ? 1.0f : -1.0f; break;
        case kSaw: v = f32(b - 0.5); break;
        case kNoise: v = lcg.signedDraw(); break;
        // The triangle rises from -0.5 at j = 0 to 0.5 at j = 1024, then falls; j = 1536 gives 2 -
        // 1.5 - 0.5 = 0.
        case kTriangle: {
          const double a = j / 1024.0;
          v = f32((j <= 1024 ? a : 2.0 - a) - 0.5);
          break;
        }
        default: v = 0.0f; break;
      }
      tables_[t][j] = v;
    }
  }
}

float WaveTables::sineLookup(float x) const {
  const float a = f32(static_cast<double>(x) * 2048.0);
  // The rounded index can be negative or beyond one period; the 2047 mask wraps both ends.
  const int32_t i = rintToInt32(a);
  const uint32_t i0 = static_cast<uint32_t>(i) & 2047u;
  const uint32_t i1 = (static_cast<uint32_t>(i) + 1u) & 2047u;
  const float* t0 = tables_[kSine].data();
  const double t0i0 = t0[i0];
  const float v = f32(t0i0 + (static_cast<double>(t0[i1]) - t0i0) *
                                 (static_cast<double>(a) - static_cast<double>(i)));
  return f32(static_cast<double>(v) + static_cast<double>(kTiny));
}

void CurveTables::build() {
  for (int i = 0; i < kSize; ++i) {
    const float x = static_cast<float>(i) / 2048.0f;  // exact
    // Both curves are stored as values in 0..65535.
    root_[i] = static_cast<uint16_t>(rintToInt32((1.0 - sqrtF(sqrtF(x))) * 65535.0));
    const double xd = x;
    cube_[i] = static_cast<uint16_t>(rintToInt32((1.0 - xd * xd * xd) * 65535.0));
  }
}

float CurveTables::curveLookup(uint16_t shape, float p) const {
  const int32_t i = rintToInt32(static_cast<double>(p) * 2048.0);
  // Positions that round outside the table give 0, so p = 1 rounds to 2048 and returns 0.
  if (i < 0 || i >= kSize) return 0.0f;
  // This is a fixed-point blend weighted by `shape` out of 65536.
  const uint32_t v = ((cube_[i] * (65535u - shape)) >> 16) + ((root_[i] * static_cast<uint32_t>(shape)) >> 16);
  return f32(v / 65535.0);
}

void NoiseTable::build(Lcg& lcg) {
  values_.assign(kSize, 0.0f);
  index_ = 0;
  for (int i = 0; i < kSize; ++i) values_[i] = lcg.unitDraw();
}

void fillPitchTable(float pitch[255]) {
  for (int i = 0; i < 255; ++i) {
    // `k` is 12 × octave + semitone - 1; byte 0x41 gives k = 48, so the pitch is 16.3516 × 16 ≈
    // 261.6.
    const int k = 12 * (i >> 4) + (i & 15) - 1;
    pitch[i] = f32(static_cast<double>(semitonePower(k)) * 16.3516);
  }
}

}  // namespace lanterns
