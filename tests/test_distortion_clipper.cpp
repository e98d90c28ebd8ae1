// The knee distortion and the clipper against their worked figures and straight-line cases.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/clipper.h"
#include "effects/distortion.h"
#include "support/image_builder.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

// A device built from a one-device image whose stream holds `rows`, ticked once per row.
template <class D>
std::unique_ptr<D> buildTicked(int type, std::vector<std::vector<uint8_t>> rows) {
  const size_t count = rows.size();
  return test::streamDevice<D>(type, std::move(rows), count);
}

// Shapes one sample (as the left of a frame whose right is its negative).
template <class D>
float shape(D& device, float x) {
  float frame[2] = {x, -x};
  EXPECT_TRUE(device.render(frame, 1, 1.0f));
  EXPECT_EQ(frame[1], -frame[0]) << "left and right are shaped alike";
  return frame[0];
}

TEST(Distortion, CurveTable) {
  const float d64 = static_cast<float>(64 / 255.0 * 20);
  const float d254 = static_cast<float>(254 / 255.0 * 20);
  struct Case { uint8_t level, divisor, drive; float x; double want, tol; };
  const Case cases[] = {
      // The worked example: L = 37/255, K = 3, D = 64/255 x 20.
      {37, 3, 64, 0.5f, 1.322, 1e-3},
      {37, 3, 64, -0.5f, -1.322, 1e-3},
      {37, 3, 64, 0.1f, 0.502, 1e-3},
      // Level 0: every non-zero sample lies above the knee, so the line x D / K.
      {0, 3, 64, 0.3f, 0.3 * d64 / 3, 1e-6},
      {0, 7, 64, 0.9f, 0.9 * d64 / 7, 1e-6},
      // A level above every sample: the line x D, the gain of drive 254 about 19.92.
      {254, 3, 254, 0.5f, 0.5 * d254, 0},
      {254, 3, 254, 0.125f, 0.125 * d254, 0},
      // A divisor of 0 acts as 1: no infinity comes out.
      {0, 0, 51, 0.3f, 0.3f * 4.0, 0},
      {100, 0, 51, 0.9f, 0.9f * 4.0, 1e-6},
      // Drive 0, the start value: silence.
      {37, 3, 0, 0.7f, 0.0, 0},
  };
  for (const Case& c : cases) {
    auto dist = buildTicked<Distortion>(6, {{c.level, c.divisor, c.drive}});
    const float got = shape(*dist, c.x);
    EXPECT_NEAR(got, c.want, c.tol) << int(c.level) << "/" << int(c.divisor) << "/" << int(c.drive) << " x " << c.x;
    EXPECT_TRUE(std::isfinite(got));
  }
}

TEST(Distortion, SilentUntilSetAndKeepsValuesPastItsRows) {
  test::ImageBuilder b;
  test::DeviceSpec spec;
  spec.type = 6;
  spec.rows = {{37, 3, 64}, {255, 255, 255}, {255, 255, 128}};
  b.add(spec);
  const SongImage image = b.image();
  Distortion dist(image.deviceChunk(1));
  EXPECT_EQ(shape(dist, 0.5f), 0.0f);
  dist.tick();
  const float first = shape(dist, 0.5f);
  dist.tick();
  EXPECT_EQ(shape(dist, 0.5f), first);
  dist.tick();
  // A row that changes only the drive (64 to 128) doubles the output, to float rounding.
  EXPECT_NEAR(shape(dist, 0.5f), 2 * first, 1e-5);
  dist.tick();
  EXPECT_NEAR(shape(dist, 0.5f), 2 * first, 1e-5);
}

TEST(Clipper, ThresholdTable) {
  const double p50 = static_cast<float>(50 / 25.5 + 1);  // about 2.9608
  const float top = static_cast<float>(254 / 255.0);
  struct Case { uint8_t pre, clip; float x; float want; };
  const Case cases[] = {
      // Pre-gain 50 and clip level 254: above about 0.3364 the level, below it x P.
      {50, 254, 0.3365f, top},
      {50, 254, -0.3365f, -top},
      {50, 254, 2.0f, top},
      {50, 254, 0.3363f, static_cast<float>(0.3363f * p50)},
      {50, 254, -0.1f, static_cast<float>(-0.1f * p50)},
      // Clip level 0: all zeros.
      {50, 0, 0.5f, 0.0f},
      {0, 0, -0.001f, 0.0f},
      // Pre-gain 0 is a gain of 1.
      {0, 254, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    auto clip = buildTicked<Clipper>(2, {{c.pre, c.clip}});
    EXPECT_EQ(shape(*clip, c.x), c.want) << int(c.pre) << "/" << int(c.clip) << " x " << c.x;
  }
}

TEST(Clipper, ZerosStayZerosAndEveryFloatIsShaped) {
  auto clip = buildTicked<Clipper>(2, {{50, 128}});
  auto dist = buildTicked<Distortion>(6, {{37, 3, 64}});
  std::vector<float> zeros(2 * 300, 0.0f);
  clip->render(zeros.data(), 300, 1.0f);
  dist->render(zeros.data(), 300, 1.0f);
  for (float v : zeros) ASSERT_EQ(v, 0.0f);
  // A whole block: each float alike, whatever its place.
  std::vector<float> block(2 * 5, 0.9f);
  dist->render(block.data(), 5, 1.0f);
  for (float v : block) EXPECT_EQ(v, block[0]);
}

}  // namespace
}  // namespace lanterns
