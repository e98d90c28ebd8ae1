// The chorus against its voice counts, tap positions, feedback and out-of-range settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/chorus.h"
#include "effects/chorus_model.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

// The largest level a column reaches: byte 255 is the keep value.
constexpr double kLevel = static_cast<float>(254 / 255.0);

// Columns: dry, wet, base delay, depth, feedback, rate, right phase, voices.
std::unique_ptr<Chorus> build(std::vector<uint8_t> row) { return test::oneRowDevice<Chorus>(std::move(row)); }

// A fixed, busy stereo signal in -1..1.
std::vector<float> signal(int frames) {
  std::vector<float> buffer(2 * static_cast<size_t>(frames));
  uint32_t seed = 12345;
  for (float& v : buffer) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>((seed >> 8) / 8388608.0 - 1.0);
  }
  return buffer;
}

std::vector<float> impulse(int frames, int channel) {
  std::vector<float> buffer(2 * static_cast<size_t>(frames), 0.0f);
  buffer[channel] = 1.0f;
  return buffer;
}

TEST(Chorus, VoiceCountsZeroAndOneWithTheDryPartOnly) {
  // With no voice every sample becomes 0; with wet and feedback 0 each voice is the dry part.
  struct Case {
    uint8_t dry, voices;
  };
  const Case cases[] = {{254, 0}, {128, 0}, {254, 1}, {128, 1}, {37, 1}, {200, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.dry) << " x " << int(c.voices));
    auto chorus = build({c.dry, 0, 51, 75, 0, 17, 207, c.voices});
    const std::vector<float> in = signal(3000);
    std::vector<float> out = in;
    chorus->render(out.data(), 1000, 1.0f);
    chorus->render(out.data() + 2000, 2000, 1.0f);
    const double a = static_cast<float>(c.dry / 255.0);
    for (size_t i = 0; i < in.size(); ++i) {
      const float voice = static_cast<float>(in[i] * a);
      float want = 0.0f;
      for (int j = 0; j < c.voices; ++j) want = static_cast<float>(static_cast<double>(want) + voice);
      ASSERT_EQ(out[i], want) << i;
    }
  }
}

TEST(Chorus, FixedDelayTapsWithoutDepth) {
  // Depth 0 reads each voice T + 1 frames back, splitting an impulse over two frames by the
  // fraction. Base 51 with five voices spans 2822.4 down to 2257.92 frames.
  struct Case {
    uint8_t base, voices;
    int first, last, count;
    float firstValue, lastValue;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1, 1.0f, 1.0f},
      {85, 1, 4705, 4705, 1, 1.0f, 1.0f},
      {51, 1, 2823, 2824, 2, 0.599853515625f, 0.400146484375f},
      {51, 5, 2258, 2824, 10, 0.080078125f, 0.400146484375f},
      {254, 1, 14057, 14058, 2, 0.3408203125f, 0.6591796875f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.base) << " x " << int(c.voices));
    for (int channel : {0, 1}) {
      auto chorus = build({0, 254, c.base, 0, 0, 100, 80, c.voices});
      std::vector<float> buffer = impulse(14100, channel);
      chorus->render(buffer.data(), 14100, 1.0f);
      std::vector<int> echoes;
      for (size_t i = 0; i < buffer.size(); ++i) {
        if (buffer[i] == 0.0f) continue;
        ASSERT_EQ(static_cast<int>(i % 2), channel) << "crossed to the other channel at " << i / 2;
        echoes.push_back(static_cast<int>(i / 2));
      }
      ASSERT_EQ(static_cast<int>(echoes.size()), c.count);
      EXPECT_EQ(echoes.front(), c.first);
      EXPECT_EQ(echoes.back(), c.last);
      EXPECT_NEAR(buffer[2 * c.first + channel], c.firstValue * kLevel, 1e-6);
      EXPECT_NEAR(buffer[2 * c.last + channel], c.lastValue * kLevel, 1e-6);
    }
  }
}

TEST(Chorus, RightChannelSweepsAtThePhaseOffset) {
  // Rate 0 holds every phase at 0: the left voice sits at its base delay (2823.4 frames), the
  // right one at T + M sin(1.2683) (5507.1 frames) with the song's phase byte 207.
  auto chorus = build({0, 254, 51, 254, 0, 0, 207, 1});
  std::vector<float> buffer(2 * 6000, 0.0f);
  buffer[0] = 1.0f;
  buffer[1] = 1.0f;
  chorus->render(buffer.data(), 6000, 1.0f);
  EXPECT_EQ(buffer[2 * 2823], 0.5975011587142944f);
  EXPECT_EQ(buffer[2 * 2824], 0.3985772728919983f);
  EXPECT_EQ(buffer[2 * 5507 + 1], 0.8988051414489746f);
  EXPECT_EQ(buffer[2 * 5508 + 1], 0.09727328270673752f);
}

TEST(Chorus, FeedbackCarriesTheDryPart) {
  // The line takes x + E y, and y holds the dry part A x: at one frame's delay the impulse comes
  // back as B (1 + E A), not B.
  auto chorus = build({254, 254, 0, 0, 128, 0, 1, 1});
  std::vector<float> buffer = impulse(3, 0);
  chorus->render(buffer.data(), 3, 1.0f);
  const double e = static_cast<float>(128 / 255.0);
  const double line0 = static_cast<float>(1.0 + e * kLevel);
  const double y1 = static_cast<float>(kLevel * line0);
  EXPECT_EQ(buffer[0], static_cast<float>(kLevel));
  EXPECT_EQ(buffer[2], y1);
  EXPECT_EQ(buffer[4], static_cast<float>(kLevel * static_cast<float>(e * y1)));
}

TEST(Chorus, VoiceCountsAboveSixActAsSix) {
  const std::vector<float> in = signal(6000);
  auto six = build({100, 180, 60, 200, 150, 120, 90, 6});
  std::vector<float> want = in;
  six->render(want.data(), 6000, 1.0f);
  for (uint8_t voices : {7, 100, 254}) {
    auto chorus = build({100, 180, 60, 200, 150, 120, 90, voices});
    std::vector<float> got = in;
    chorus->render(got.data(), 6000, 1.0f);
    EXPECT_EQ(got, want) << int(voices);
  }
}

TEST(Chorus, DelaysBelowOneFrameAreHeldAtOne) {
  // Base 0 gives voices 1..5 negative base delays: held at one frame, every voice returns the
  // impulse on the next frame.
  auto still = build({0, 254, 0, 0, 0, 0, 1, 6});
  std::vector<float> buffer = impulse(3, 0);
  still->render(buffer.data(), 3, 1.0f);
  EXPECT_NEAR(buffer[2], 6 * kLevel, 1e-6);
  EXPECT_EQ(buffer[4], 0.0f);

  // A full, fast sweep around tiny and negative delays with strong feedback stays finite and
  // reads only inside the lines.
  for (uint8_t base : {0, 1, 3}) {
    auto chorus = build({254, 254, base, 254, 254, 254, 0, 6});
    std::vector<float> io = signal(20000);
    for (float& v : io) v *= 1e-3f;
    chorus->render(io.data(), 20000, 1.0f);
    for (float v : io) ASSERT_TRUE(std::isfinite(v)) << int(base);
  }
}

TEST(Chorus, VoicesJoiningLaterSweepFromTheirOwnPhase) {
  // Two voices, then five, then three, then six: the lines that join later lag the others in
  // phase, the ones left out keep theirs. Blocks of odd lengths cross the device's stretches.
  const std::vector<std::vector<uint8_t>> rows = {{100, 180, 60, 200, 150, 120, 90, 2},
                                                  {100, 180, 60, 200, 150, 120, 90, 5},
                                                  {90, 200, 30, 254, 100, 254, 0, 3},
                                                  {90, 200, 30, 254, 100, 254, 0, 6}};
  ChorusModel model;
  const std::vector<float> in = signal(4 * 1777);
  std::vector<float> want = in;
  std::vector<float> got = in;
  for (size_t r = 0; r < rows.size(); ++r) {
    model.render(rows[r].data(), want.data() + 2 * 1777 * r, 1777);
  }
  // One device through the four rows.
  std::vector<uint8_t> stream;
  for (int c = 0; c < Chorus::kColumns; ++c)
    for (const auto& row : rows) stream.push_back(row[c]);
  DeviceChunk chunk;
  chunk.rows = static_cast<int>(rows.size());
  chunk.payload = stream.data();
  chunk.payloadSize = stream.size();
  Chorus chorus(chunk);
  for (size_t r = 0; r < rows.size(); ++r) {
    chorus.tick();
    chorus.render(got.data() + 2 * 1777 * r, 1777, 1.0f);
  }
  EXPECT_EQ(got, want);
}

TEST(Chorus, RunsPastTheLineEndMatchTheModel) {
  // Past two seconds the lines' writes wrap and their taps follow later. Short delays near one
  // block, the usual ones, and long fast sweeps whose right channel shares the left's phase; blocks
  // of a real-time pass, odd sizes and whole stretches.
  const std::vector<std::vector<uint8_t>> settings = {{178, 76, 10, 64, 13, 160, 128, 4},
                                                      {153, 102, 16, 102, 26, 96, 160, 6},
                                                      {90, 200, 200, 254, 100, 254, 1, 3}};
  const int blocks[] = {132, 131, 256, 1000, 7};
  constexpr int kFrames = 95000;
  for (const auto& row : settings) {
    ChorusModel model;
    auto chorus = build(row);
    std::vector<float> want = signal(kFrames);
    std::vector<float> got = want;
    for (int start = 0, b = 0; start < kFrames; ++b) {
      const int n = std::min(blocks[b % 5], kFrames - start);
      model.render(row.data(), want.data() + 2 * start, n);
      chorus->render(got.data() + 2 * start, n, 1.0f);
      start += n;
    }
    EXPECT_EQ(got, want) << int(row[2]);
  }
}

}  // namespace
}  // namespace lanterns
