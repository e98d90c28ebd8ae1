// The two reverbs against their echo timings, gains and the handling of NaN and denormal input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "effects/chorus.h"
#include "effects/comb_reverb.h"
#include "effects/stereo_reverb.h"
#include "engine/song_engine.h"
#include "support/image_builder.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

// A device built from a one-row stream, that row already consumed.
template <class D>
std::unique_ptr<D> build(std::vector<uint8_t> row) {
  return test::oneRowDevice<D>(std::move(row));
}

// Renders `buffer` in blocks of `block` frames, so that state has to carry across calls.
void renderInBlocks(Device& device, std::vector<float>& buffer, int block, float gain = 1.0f) {
  const int frames = static_cast<int>(buffer.size() / 2);
  for (int start = 0; start < frames; start += block) {
    device.render(buffer.data() + 2 * start, std::min(block, frames - start), gain);
  }
}

std::vector<float> impulse(int frames, int channel) {
  std::vector<float> buffer(2 * static_cast<size_t>(frames), 0.0f);
  buffer[channel] = 1.0f;
  return buffer;
}

// Frames of one channel whose magnitude exceeds `threshold`.
std::vector<int> framesAbove(const std::vector<float>& buffer, int channel, float threshold) {
  std::vector<int> frames;
  for (size_t i = channel; i < buffer.size(); i += 2) {
    if (std::fabs(buffer[i]) > threshold) frames.push_back(static_cast<int>(i / 2));
  }
  return frames;
}

// The largest level a column reaches: byte 255 is the keep value.
constexpr double kLevel = static_cast<float>(254 / 255.0);

// --- CombReverb ---------------------------------------------------------------------------

TEST(CombReverb, ImpulseReturnsOnBothChannels) {
  // Even combs return a sample on its own channel after L / 2 frames; odd combs send a left
  // sample to the right after (L - 1) / 2 and a right sample to the left after (L + 1) / 2.
  struct Case {
    int channel;
    std::vector<int> left, right;
  };
  const Case cases[] = {
      {0, {558, 594, 650, 678}, {569, 605, 638, 689}},
      {1, {570, 606, 639, 690}, {558, 594, 650, 678}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    // Wet only, blended almost fully to the lines (byte 255 is the keep value): frame 0 carries
    // the 1/255 of the input that each comb passes straight through.
    auto reverb = build<CombReverb>({0, 254, 0, 254, 0});
    std::vector<float> buffer = impulse(700, c.channel);
    renderInBlocks(*reverb, buffer, 97);
    std::vector<int> left = framesAbove(buffer, 0, 1e-20f);
    std::vector<int> right = framesAbove(buffer, 1, 1e-20f);
    ASSERT_FALSE((c.channel == 0 ? left : right).empty());
    EXPECT_EQ((c.channel == 0 ? left : right).front(), 0);
    EXPECT_NEAR(buffer[c.channel], kLevel * 8 / 255, 1e-6);
    (c.channel == 0 ? left : right).erase((c.channel == 0 ? left : right).begin());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    for (int f : c.left) EXPECT_NEAR(buffer[2 * f], kLevel * kLevel, 1e-6);
    for (int f : c.right) EXPECT_NEAR(buffer[2 * f + 1], kLevel * kLevel, 1e-6);
  }
}

TEST(CombReverb, RoomSizeSetsTheSecondEcho) {
  // The 1116 comb's second pass reaches the left channel at frame 1116, scaled once by feedback.
  struct Case {
    uint8_t room;
    double feedback;
  };
  const Case cases[] = {{0, 0.73f}, {128, 128 / 255.0 * 0.25 + 0.73f}, {254, 254 / 255.0 * 0.25 + 0.73f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.room));
    auto reverb = build<CombReverb>({0, 254, c.room, 254, 0});
    std::vector<float> buffer = impulse(1117, 0);
    reverb->render(buffer.data(), 1117, 1.0f);
    EXPECT_NEAR(buffer[2 * 1116], c.feedback * kLevel * kLevel, 1e-6);
  }
}

TEST(CombReverb, BlendZeroIsAPlainGain) {
  // Every comb passes its input straight through: dry + 8 x wet, whatever the lines hold.
  struct Case {
    uint8_t dry, wet, room;
    float x;
  };
  const Case cases[] = {{51, 102, 200, 0.5f}, {254, 254, 0, -0.25f}, {0, 128, 254, 0.75f}, {7, 0, 9, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dry));
    auto reverb = build<CombReverb>({c.dry, c.wet, c.room, 0, 0});
    std::vector<float> buffer(2 * 3000, c.x);
    renderInBlocks(*reverb, buffer, 1000);
    const double dry = static_cast<float>(c.dry / 255.0);
    const double wet = static_cast<float>(c.wet / 255.0);
    const float want = static_cast<float>(dry * c.x + wet * (8.0 * c.x));
    for (float v : buffer) ASSERT_EQ(v, want);
  }
}

TEST(CombReverb, QuietNanPatternsOnly) {
  struct Case {
    uint32_t bits;
    bool quiet;
  };
  const Case cases[] = {
      {0x7FC00000u, true},  {0x7FFFFFFFu, true},  {0xFFC00000u, true},  {0xFFFFFFFFu, true},
      {0x7F800000u, false}, {0xFF800000u, false}, {0x7F800001u, false}, {0x7FBFFFFFu, false},
      {0x3F800000u, false}, {0x00000000u, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombReverb::isQuietNan(std::bit_cast<float>(c.bits)), c.quiet) << std::hex << c.bits;
  }
}

TEST(CombReverb, QuietNanIsScrubbedBeforeTheCombs) {
  // A quiet NaN reads as silence: the output matches the same input with a 0 in its place, and
  // the lines stay clean for the tail.
  const std::vector<uint8_t> row = {200, 180, 128, 140, 0};
  auto clean = build<CombReverb>(row);
  auto scrubbed = build<CombReverb>(row);
  std::vector<float> a = impulse(3000, 0);
  std::vector<float> b = a;
  a[1] = 0.0f;
  b[1] = std::bit_cast<float>(0xFFC00001u);
  b[40] = std::bit_cast<float>(0x7FC00000u);
  a[40] = 0.0f;
  clean->render(a.data(), 3000, 1.0f);
  scrubbed->render(b.data(), 3000, 1.0f);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << i;

  // Infinities and signalling NaNs pass unchanged into the arithmetic.
  for (uint32_t bits : {0x7F800000u, 0x7F800001u}) {
    auto reverb = build<CombReverb>(row);
    std::vector<float> buffer(4, 0.0f);
    buffer[0] = std::bit_cast<float>(bits);
    reverb->render(buffer.data(), 2, 1.0f);
    EXPECT_FALSE(std::isfinite(buffer[0])) << std::hex << bits;
  }
}

// --- StereoReverb -------------------------------------------------------------------------

TEST(StereoReverb, FirstWetEchoAtFrame1116WithoutCrosstalk) {
  // The shortest comb's echo passes four all-passes, each negating it at first: +wet at 1116.
  struct Case {
    int channel;
    uint8_t dry, wet, feedback, damping, diffusion;
    double wetLevel;
  };
  const Case cases[] = {
      {0, 254, 254, 200, 100, 150, 0.99216},
      {0, 128, 57, 254, 0, 254, 0.04997},
      {1, 0, 16, 0, 254, 0, 0.003937},
      {1, 77, 200, 128, 128, 128, 0.61515},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wet);
    auto reverb = build<StereoReverb>({c.dry, c.wet, c.feedback, c.damping, c.diffusion});
    std::vector<float> buffer = impulse(1200, c.channel);
    renderInBlocks(*reverb, buffer, 500);
    const int other = 1 - c.channel;
    // Nothing crosses: the other channel only carries the 1e-24 offsets.
    EXPECT_TRUE(framesAbove(buffer, other, 1e-20f).empty());
    EXPECT_NEAR(buffer[c.channel], c.dry / 255.0, 1e-7);
    for (int f = 1; f < 1116; ++f) ASSERT_LT(std::fabs(buffer[2 * f + c.channel]), 1e-20f) << f;
    // The wet level is the square of the byte's level.
    const double u = static_cast<float>(c.wet / 255.0);
    EXPECT_NEAR(buffer[2 * 1116 + c.channel], static_cast<float>(u * u), 1e-6 * c.wetLevel);
    EXPECT_NEAR(buffer[2 * 1116 + c.channel], c.wetLevel, 1e-4 * c.wetLevel);
  }
}

TEST(StereoReverb, TailKeepsSoundingAfterTheInputStops) {
  auto reverb = build<StereoReverb>({0, 200, 220, 60, 128});
  std::vector<float> buffer = impulse(5127, 0);
  reverb->render(buffer.data(), 5127, 1.0f);
  std::vector<float> silent(2 * 5127, 0.0f);
  reverb->render(silent.data(), 5127, 1.0f);
  EXPECT_GT(framesAbove(silent, 0, 1e-4f).size(), 100u);
  EXPECT_TRUE(framesAbove(silent, 1, 1e-20f).empty());
}

TEST(StereoReverb, DenormalOperandsCountAsZero) {
  // Dry only, under a gain of 2^100: the input divided by the gain is 2^-130 for 2^-30, a
  // denormal that the multiplication by dry reads as zero, leaving only the 1e-24 offset. For
  // 2^-26 the quotient is the smallest normal, but its product with dry (< 1) is a denormal
  // result, which the following addition reads as zero. From 2^-25 on everything stays normal.
  const float dry = static_cast<float>(254 / 255.0);
  struct Case {
    float x, want;
  };
  const Case cases[] = {
      {std::ldexp(1.0f, -30), 1e-24f},
      {-std::ldexp(1.0f, -30), 1e-24f},
      {std::ldexp(1.0f, -26), 1e-24f},
      {std::ldexp(1.0f, -25), std::ldexp(dry, -25)},
      {std::ldexp(1.0f, -20), std::ldexp(dry, -20)},
  };
  const float gain = std::ldexp(1.0f, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    auto reverb = build<StereoReverb>({254, 0, 0, 0, 0});
    float frame[2] = {c.x, std::ldexp(1.0f, -20)};
    reverb->render(frame, 1, gain);
    EXPECT_EQ(frame[0], c.want);
    EXPECT_EQ(frame[1], std::ldexp(dry, -20));  // the lanes are independent
  }
}

// A generator that writes the same denormal samples into its buffer every block.
class DenormalSource : public Device {
 public:
  static float sample(int i) { return std::ldexp(static_cast<float>(1 + i % 7), -140 - i % 3); }
  bool render(float* buffer, int frames, float) override {
    for (int i = 0; i < 2 * frames; ++i) buffer[i] = sample(i);
    return true;
  }
};

TEST(StereoReverb, LeavesOtherDevicesDenormalArithmeticAlone) {
  // Device 1 is a stereo reverb rendered first; device 2 feeds denormal samples through a
  // one-voice dry chorus (3) to the master. The chorus widens each sample to double and rounds it
  // back, so a leaked denormals-are-zero mode would turn its output into zeros.
  test::ImageBuilder b;
  test::DeviceSpec reverb, source, chorus;
  reverb.type = 22;
  reverb.rows = {{100, 200, 200, 50, 128}};
  source.type = 20;
  source.rows = {std::vector<uint8_t>(29, 0)};
  chorus.type = 24;
  chorus.rows = {{254, 0, 0, 0, 0, 0, 0, 1}};
  b.add(reverb);
  b.add(source);
  b.add(chorus);
  b.route(2, 3);
  b.route(3, 0);
  const SongImage image = b.image();
  for (bool withReverb : {true, false}) {
    SCOPED_TRACE(withReverb);
    std::vector<std::unique_ptr<Device>> devices(4);
    if (withReverb) devices[1] = build<StereoReverb>({100, 200, 200, 50, 128});
    devices[2] = std::make_unique<DenormalSource>();
    devices[3] = build<Chorus>({254, 0, 0, 0, 0, 0, 0, 1});
    SongEngine engine;
    engine.loadWithDevices(image, std::move(devices));
    engine.createBuffers();
#if defined(__SSE__)
    // The control bits (denormals-are-zero, flush-to-zero, rounding, masks), not the sticky flags.
    const unsigned int before = _mm_getcsr() & ~0x3Fu;
#endif
    std::vector<float> out(2 * 300);
    engine.advanceRow();
    engine.renderBlock(out.data(), 300);
#if defined(__SSE__)
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, before);
#endif
    const double dry = static_cast<float>(254 / 255.0);
    for (int i = 0; i < 600; ++i) {
      const float want = static_cast<float>(DenormalSource::sample(i) * dry);
      ASSERT_NE(want, 0.0f);
      ASSERT_EQ(out[i], want) << i;
    }
  }
}

TEST(Reverbs, LoaderBuildsTheThreeTypes) {
  test::ImageBuilder b;
  for (int type : {16, 22, 24}) {
    test::DeviceSpec device;
    device.type = type;
    device.rows = {std::vector<uint8_t>(type == 24 ? 8 : 5, 100), std::vector<uint8_t>(type == 24 ? 8 : 5, 255)};
    b.route(b.add(device), 0);
  }
  const SongImage image = b.image();
  SongEngine engine;
  std::string error;
  ASSERT_TRUE(engine.loadSong(image, EngineOptions{}, &error)) << error;
  EXPECT_NE(dynamic_cast<CombReverb*>(engine.device(1)), nullptr);
  EXPECT_NE(dynamic_cast<StereoReverb*>(engine.device(2)), nullptr);
  EXPECT_NE(dynamic_cast<Chorus*>(engine.device(3)), nullptr);
}

}  // namespace
}  // namespace lanterns
