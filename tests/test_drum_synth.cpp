// The drum synthesizer: trigger levels, one-frame decays, held and settling sweeps, equal
// channels and the 8-frame rhythm of frequency updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/maths.h"
#include "engine/song_engine.h"
#include "instruments/drum_synth.h"
#include "support/image_builder.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

using Row = std::array<uint8_t, DrumSynth::kColumns>;

// Column numbers, as the stream stores them.
enum {
  kSweepStart = 0, kTonePitch = 1, kToneSweepLen = 2, kToneDecayLen = 4, kMixedPitch = 6, kBalance = 7,
  kMixedSweepLen = 8, kMixedDecayLen = 10, kNoiseDecayLen = 12, kNoiseShape = 13,
  kToneTrig = 14, kMixedTrig = 15, kNoiseTrig = 16
};

class DrumSynthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dsp_ = new DspContext;
    dsp_->build();
  }
  static void TearDownTestSuite() { delete dsp_; }

  // A device whose stream holds `rows`, stored column-major as in an image.
  static DrumSynth make(const std::vector<Row>& rows) {
    std::vector<uint8_t> payload;
    for (int j = 0; j < DrumSynth::kColumns; ++j) {
      for (const Row& r : rows) payload.push_back(r[j]);
    }
    DeviceChunk chunk;
    chunk.type = 1;
    chunk.rows = static_cast<int>(rows.size());
    chunk.channels = 1;
    chunk.payload = payload.data();
    chunk.payloadSize = payload.size();
    return DrumSynth(chunk, *dsp_);
  }

  static Row row(std::initializer_list<std::pair<int, uint8_t>> set, uint8_t fill = 0) {
    Row r;
    r.fill(fill);
    for (auto [col, b] : set) r[col] = b;
    return r;
  }

  static std::vector<float> render(DrumSynth& d, int frames, bool* produced = nullptr) {
    std::vector<float> out(2 * static_cast<size_t>(frames), 7.0f);
    const bool p = d.render(out.data(), frames, 1.0f);
    if (produced != nullptr) *produced = p;
    return out;
  }

  static DspContext* dsp_;
};
DspContext* DrumSynthTest::dsp_ = nullptr;

TEST_F(DrumSynthTest, TriggerLevelsAndTheKeepValue) {
  // 255 is the keep value: it neither triggers nor retriggers a consumed trigger.
  DrumSynth d = make({row({{kNoiseTrig, 255}, {kNoiseDecayLen, 254}, {kNoiseShape, 0}}),
                      row({{kNoiseTrig, 254}}, 255), row({}, 255)});
  d.tick();
  for (float v : render(d, 64)) EXPECT_EQ(v, 0.0f);

  d.tick();
  const int32_t before = dsp_->noise.index();
  const std::vector<float> out = render(d, 2);
  const float n = f32((static_cast<double>(dsp_->noise.at((before + 1) & 0xFFFFF)) - 0.5) * 2.0);
  const float a = dsp_->curves.curveLookup(0, 0.0f);
  EXPECT_EQ(out[0], f32(static_cast<double>(f32(static_cast<double>(a) * n)) * f32(254 / 255.0)));

  // Row 3 keeps the consumed trigger at 0: the noise goes on decaying, it does not restart.
  d.tick();
  const float cur = dsp_->curves.curveLookup(0, f32(2 * f32(256.0 / 254 / 44100)));
  const float n2 = f32((static_cast<double>(dsp_->noise.at((dsp_->noise.index() + 1) & 0xFFFFF)) - 0.5) * 2.0);
  EXPECT_EQ(render(d, 1)[0], f32(static_cast<double>(f32(static_cast<double>(cur) * n2)) * f32(254 / 255.0)));
}

TEST_F(DrumSynthTest, ZeroDecayLengthSoundsForOneFrame) {
  DrumSynth d = make({row({}), row({{kToneTrig, 200}, {kMixedTrig, 200}, {kNoiseTrig, 200}, {kTonePitch, 40}})});
  // Untriggered, every component counts as active at level 0: silence, but rendered, and the
  // noise and mixed components draw every frame.
  d.tick();
  int32_t before = dsp_->noise.index();
  bool produced = false;
  for (float v : render(d, 10, &produced)) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(produced);
  EXPECT_EQ(dsp_->noise.index(), (before + 20) & 0xFFFFF);

  d.tick();
  before = dsp_->noise.index();
  const std::vector<float> out = render(d, 10, &produced);
  EXPECT_TRUE(produced);
  EXPECT_NE(out[0], 0.0f);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(out[2 * i], 0.0f) << "frame " << i;
  EXPECT_EQ(dsp_->noise.index(), (before + 2) & 0xFFFFF);  // one draw each, first frame only

  before = dsp_->noise.index();
  render(d, 10, &produced);
  EXPECT_FALSE(produced);
  EXPECT_EQ(dsp_->noise.index(), before);
}

TEST_F(DrumSynthTest, ZeroSweepLengthHoldsTheStartFrequency) {
  DrumSynth d = make({row({{kSweepStart, 37}, {kTonePitch, 3}, {kToneSweepLen, 0}, {kToneDecayLen, 254},
                           {kMixedPitch, 100}, {kMixedSweepLen, 0}, {kMixedDecayLen, 254}, {kBalance, 128},
                           {kToneTrig, 254}, {kMixedTrig, 254}})});
  d.tick();
  render(d, 1);
  const float c0 = dsp_->curves.curveLookup(0, 0.0f);
  const float start = f32(64.5 + static_cast<double>(f32(64.5 - 795.5)) * c0);
  EXPECT_EQ(d.toneFrequency(), start);
  EXPECT_NEAR(start, -666.5, 0.05);
  EXPECT_EQ(d.mixedFrequency(), f32(2150.0 * c0));
  for (int frames : {7, 8, 100, 3000}) render(d, frames);
  EXPECT_EQ(d.toneFrequency(), start);
  EXPECT_EQ(d.mixedFrequency(), f32(2150.0 * c0));
}

TEST_F(DrumSynthTest, ToneSweepSettlesAtItsPitch) {
  // Sweep start 37 and pitch 3: E = 64.5, S = 795.5; from about 2E - S = -666.5 to E = 64.5
  // (32.25 Hz). Length byte 1 runs the sweep in 172.27 frames; the mixed pitch falls to 0.
  DrumSynth d = make({row({{kSweepStart, 37}, {kTonePitch, 3}, {kToneSweepLen, 1}, {kToneDecayLen, 254},
                           {kMixedPitch, 100}, {kMixedSweepLen, 1}, {kMixedDecayLen, 254},
                           {kToneTrig, 254}, {kMixedTrig, 254}})});
  d.tick();
  render(d, 8);
  EXPECT_NEAR(d.toneFrequency(), -666.5, 0.05);
  EXPECT_NEAR(d.mixedFrequency(), 2150.0, 0.1);
  render(d, 200);
  EXPECT_EQ(d.toneFrequency(), 64.5f);
  EXPECT_EQ(d.mixedFrequency(), 0.0f);
}

TEST_F(DrumSynthTest, ChannelsEqualAndTheBufferIsOverwritten) {
  DrumSynth d = make({row({{kSweepStart, 80}, {kTonePitch, 20}, {kToneSweepLen, 10}, {kToneDecayLen, 30},
                           {kMixedPitch, 60}, {kBalance, 100}, {kMixedSweepLen, 20}, {kMixedDecayLen, 40},
                           {kNoiseDecayLen, 25}, {kNoiseShape, 200},
                           {kToneTrig, 200}, {kMixedTrig, 150}, {kNoiseTrig, 100}})});
  d.tick();
  const std::vector<float> out = render(d, 4000);
  int loud = 0;
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "frame " << i;
    ASSERT_NE(out[2 * i], 7.0f) << "frame " << i;
    loud += std::fabs(out[2 * i]) > 0.05f;
  }
  EXPECT_GT(loud, 1000);
}

TEST_F(DrumSynthTest, EachBlockRestartsTheEightFrameRhythm) {
  // A fast sweep, so every frequency update changes the phase's course.
  const std::vector<Row> rows = {row({{kSweepStart, 200}, {kTonePitch, 10}, {kToneSweepLen, 1},
                                      {kToneDecayLen, 100}, {kToneTrig, 254}})};
  auto run = [&](std::initializer_list<int> blocks) {
    DrumSynth d = make(rows);
    d.tick();
    std::vector<float> all;
    for (int n : blocks) {
      const std::vector<float> out = render(d, n);
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  };
  const std::vector<float> whole = run({16});
  EXPECT_EQ(run({8, 8}), whole);
  const std::vector<float> split = run({5, 11});
  // The second block recomputes at its first frame (frame 5) instead of at frame 8.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(split[2 * i], whole[2 * i]) << "frame " << i;
  EXPECT_NE(split[2 * 6], whole[2 * 6]);
}

TEST_F(DrumSynthTest, RendersInASongThroughItsRoute) {
  test::ImageBuilder b;
  test::DeviceSpec spec;
  spec.type = 1;
  spec.channels = 1;
  const Row r = row({{kTonePitch, 40}, {kToneDecayLen, 100}, {kToneTrig, 254}});
  spec.rows = {std::vector<uint8_t>(r.begin(), r.end())};
  b.add(spec);
  b.route(1, 0);
  test::keepImage("drum_synth_tone", b.bytes());
  const std::vector<float> out = test::renderFirstRow(b.image());
  ASSERT_FALSE(out.empty());
  const float peak = test::peakOf(out);
  EXPECT_GT(peak, 0.5f);
}

}  // namespace
}  // namespace lanterns
