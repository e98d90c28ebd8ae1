// The stereo delay and the swept delay: echo spacing, the floor added to every value, the
// length change through the modulo, constant and zero sweeps, the mix modes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/mod_delay.h"
#include "effects/stereo_delay.h"
#include "engine/device_types.h"
#include "engine/song_engine.h"
#include "support/image_builder.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

template <class D>
std::unique_ptr<D> buildTicked(int type, std::vector<std::vector<uint8_t>> rows) {
  return test::streamDevice<D>(type, std::move(rows), 1);
}

// Stereo delay row: dry, wet, length and feedback per channel (L, R); columns 6 and 7 unread.
std::vector<uint8_t> delayRow(uint8_t dryL, uint8_t dryR, uint8_t wetL, uint8_t wetR, uint8_t lenL, uint8_t lenR,
                              uint8_t fbL, uint8_t fbR) {
  return {dryL, dryR, wetL, wetR, lenL, lenR, 77, 99, fbL, fbR};
}

TEST(StereoDelay, EchoSpacingIsTheLengthTimes340) {
  struct Case { uint8_t length; int spacing; };
  // Length 0 has no cycle of its own and acts as 1.
  const Case cases[] = {{46, 15640}, {1, 340}, {0, 340}, {254, 86360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.length));
    auto delay = buildTicked<StereoDelay>(5, {delayRow(0, 0, 254, 254, c.length, c.length, 0, 0)});
    const int frames = c.spacing + 1;
    std::vector<float> block(2 * static_cast<size_t>(frames), 0.0f);
    block[0] = 1.0f;
    block[1] = -0.5f;
    delay->render(block.data(), frames, 1.0f);
    EXPECT_EQ(block[2 * c.spacing], static_cast<float>(254 / 255.0));
    EXPECT_EQ(block[2 * c.spacing + 1], static_cast<float>(-0.5 * 254 / 255.0));
    for (int i = 0; i < c.spacing; ++i) ASSERT_LT(std::fabs(block[2 * i]), 1e-20f) << i;
  }
}

TEST(StereoDelay, ImpulseRepeatsWithWetThenFeedbackAndChannelsStaySeparate) {
  // Left: length 46, dry 211, wet 192, feedback 145. Right: length 3, fed nothing.
  auto delay = buildTicked<StereoDelay>(5, {delayRow(211, 255, 192, 255, 46, 3, 145, 255)});
  const int spacing = 15640, frames = 3 * spacing + 1;
  std::vector<float> block(2 * static_cast<size_t>(frames), 0.0f);
  block[0] = 1.0f;
  delay->render(block.data(), frames, 1.0f);
  const double dry = 211 / 255.0, wet = 192 / 255.0, fb = 145 / 255.0;
  EXPECT_NEAR(block[0], dry, 1e-7);
  EXPECT_NEAR(block[2 * spacing], wet, 1e-7);
  EXPECT_NEAR(block[4 * spacing], wet * fb, 1e-7);
  EXPECT_NEAR(block[6 * spacing], wet * fb * fb, 1e-7);
  for (int i = 0; i < frames; ++i) {
    if (i % spacing != 0) {
      ASSERT_LT(std::fabs(block[2 * i]), 1e-20f) << i;
    }
    ASSERT_LT(std::fabs(block[2 * i + 1]), 1e-20f) << i;
  }
}

TEST(StereoDelay, SilenceComesOutAtTheFloor) {
  auto delay = buildTicked<StereoDelay>(5, {delayRow(0, 0, 0, 0, 2, 5, 0, 0)});
  std::vector<float> block(2 * 2000, 0.0f);
  for (int pass = 0; pass < 2; ++pass) {
    delay->render(block.data(), 2000, 1.0f);
    for (float v : block) ASSERT_EQ(v, 1e-24f);
  }
}

TEST(StereoDelay, ShorterLengthWrapsThePositionThroughTheModulo) {
  test::ImageBuilder b;
  test::DeviceSpec spec;
  spec.type = 5;
  spec.rows = {delayRow(0, 0, 254, 254, 91, 91, 0, 0), {255, 255, 255, 255, 46, 255, 255, 255, 255, 255}};
  b.add(spec);
  const SongImage image = b.image();
  StereoDelay delay(image.deviceChunk(1));
  delay.tick();
  std::vector<float> block(2 * 20000, 0.0f);
  delay.render(block.data(), 20000, 1.0f);
  ASSERT_EQ(delay.position(0), 20000);
  delay.tick();
  // The next frame still uses slot 20000, then the position becomes 20001 mod 15640.
  float frame[2] = {0.75f, 0.25f};
  delay.render(frame, 1, 1.0f);
  EXPECT_EQ(delay.position(0), 4361);
  EXPECT_EQ(delay.position(1), 20001);
  // A new echo on the left now returns after 15640 frames.
  std::vector<float> echo(2 * (15640 + 1), 0.0f);
  echo[0] = 1.0f;
  delay.render(echo.data(), 15640 + 1, 1.0f);
  EXPECT_EQ(echo[2 * 15640], static_cast<float>(254 / 255.0));
}

TEST(ModDelay, DepthZeroReadsTheLeftInputOfTwoSecondsEarlier) {
  auto mod = buildTicked<ModDelay>(8, {{90, 0, 0}});
  const int n = ModDelay::kLineFrames;
  std::vector<float> first(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    first[2 * i] = 0.25f + i * 1e-5f;
    first[2 * i + 1] = -0.5f;
  }
  std::vector<float> block = first;
  mod->render(block.data(), n, 1.0f);
  for (float v : block) ASSERT_EQ(v, 1e-24f);  // the line was still empty
  std::vector<float> second(2 * 1000, 0.9f);
  mod->render(second.data(), 1000, 1.0f);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(second[2 * i], first[2 * i]) << i;
    ASSERT_EQ(second[2 * i + 1], first[2 * i]) << i;
  }
  EXPECT_EQ(mod->writePosition(), 1000);
  EXPECT_EQ(mod->frameCounter(), n + 1000);
}

// A left input that never repeats a value, and a right one unlike it.
float leftAt(int i) { return 0.1f + static_cast<float>(i % 997) * 1e-3f; }
float rightAt(int i) { return -0.3f + static_cast<float>(i % 89) * 1e-3f; }

TEST(ModDelay, RateZeroHoldsTheDelayAtOnePointOneTimesDepth) {
  // Depth 10: D = 11 exactly, frac 0, so v is the left input of 11 frames before.
  auto mod = buildTicked<ModDelay>(8, {{0, 10, 0}});
  const int n = 400;
  std::vector<float> block(2 * n);
  for (int i = 0; i < n; ++i) {
    block[2 * i] = leftAt(i);
    block[2 * i + 1] = rightAt(i);
  }
  mod->render(block.data(), n, 1.0f);
  for (int i = 11; i < n; ++i) {
    ASSERT_EQ(block[2 * i], leftAt(i - 11)) << i;
    ASSERT_EQ(block[2 * i + 1], leftAt(i - 11)) << i;
  }

  // Depth 5: D = 5.5 rounds to 6 (ties to even) with frac -0.5, and both tap indices, at
  // W - 5.5 and W - 6.5, round to even as well: W even reads W - 6 twice, W odd reads W - 5 and
  // W - 7 and extrapolates.
  auto half = buildTicked<ModDelay>(8, {{0, 5, 0}});
  for (int i = 0; i < n; ++i) {
    block[2 * i] = leftAt(i);
    block[2 * i + 1] = rightAt(i);
  }
  half->render(block.data(), n, 1.0f);
  for (int i = 7; i < n; ++i) {
    const double want = i % 2 == 0 ? leftAt(i - 6) : 1.5 * leftAt(i - 5) - 0.5 * leftAt(i - 7);
    ASSERT_EQ(block[2 * i], static_cast<float>(want)) << i;
  }
}

TEST(ModDelay, MixModes) {
  struct Case { uint8_t mode; double (*out)(double x, double v); };
  const Case cases[] = {
      {0, [](double, double v) { return v; }},
      {1, [](double x, double v) { return x + v; }},
      {2, [](double x, double v) { return x - v; }},
      {3, [](double x, double v) { return v - x; }},
      {4, [](double x, double v) { return x * v; }},
      {5, [](double x, double) { return x; }},
      {254, [](double x, double) { return x; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    test::ImageBuilder b;
    test::DeviceSpec spec;
    spec.type = 8;
    spec.rows = {{0, 10, c.mode}, {255, 255, 0}};
    b.add(spec);
    const SongImage image = b.image();
    ModDelay mod(image.deviceChunk(1));
    mod.tick();
    const int n = 200;
    std::vector<float> block(2 * n);
    for (int i = 0; i < n; ++i) {
      block[2 * i] = leftAt(i);
      block[2 * i + 1] = rightAt(i);
    }
    mod.render(block.data(), n, 1.0f);
    for (int i = 11; i < n; ++i) {
      const double v = leftAt(i - 11);
      ASSERT_EQ(block[2 * i], static_cast<float>(c.out(leftAt(i), v))) << i;
      ASSERT_EQ(block[2 * i + 1], static_cast<float>(c.out(rightAt(i), v))) << i;
    }
    // Every mode recorded the left input: in replace mode it comes back 11 frames on.
    mod.tick();
    std::vector<float> next(2 * 11, 0.0f);
    mod.render(next.data(), 11, 1.0f);
    for (int i = 0; i < 11; ++i) ASSERT_EQ(next[2 * i + 1], leftAt(n - 11 + i)) << i;
  }
}

TEST(Effects, TheSixTypesLoadAndRenderThroughTheEngine) {
  // Master <- clipper <- distortion <- equaliser <- filter <- mod delay <- stereo delay; only the
  // stereo delay renders without input, and its floor runs down the chain.
  test::ImageBuilder b;
  b.songRows = 2;
  const int types[] = {5, 8, 4, 9, 6, 2};
  const std::vector<std::vector<uint8_t>> rows[] = {
      {delayRow(0, 0, 0, 0, 1, 1, 0, 0)}, {{0, 0, 1}}, {{0, 255, 255}},
      {{128, 128, 128, 1, 1, 1, 1, 1, 1}},  {{254, 1, 51}}, {{0, 254}},
  };
  for (int i = 0; i < 6; ++i) {
    test::DeviceSpec spec;
    spec.type = types[i];
    spec.rows = rows[i];
    b.add(spec);
    b.route(i + 1, i == 5 ? 0 : i + 2);
  }
  const SongImage image = b.image();
  SongEngine engine;
  EngineOptions options;
  std::string error;
  ASSERT_TRUE(engine.loadSong(image, options, &error)) << error;
  engine.createBuffers();
  engine.advanceRow();
  std::vector<float> out(2 * static_cast<size_t>(engine.samplesPerRow()));
  engine.renderBlock(out.data(), engine.samplesPerRow());
  // 1e-24f through the add-mode sweep (+ 1e-24f), bypass, flat bands and a gain of 4.
  for (float v : out) ASSERT_EQ(v, static_cast<float>(4.0 * static_cast<float>(1e-24f + 1e-24f)));
}

}  // namespace
}  // namespace lanterns
