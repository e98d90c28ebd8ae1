// The filter and the three-band equaliser: pass-through modes, set-up only on arriving bytes,
// one filter per band over the interleaved stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/equalizer.h"
#include "effects/filter.h"
#include "engine/svf.h"
#include "support/image_builder.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

template <class D>
std::unique_ptr<D> build(int type, std::vector<std::vector<uint8_t>> rows) {
  return test::streamDevice<D>(type, std::move(rows), 0);
}

// A stereo block whose channels differ; `seed` shifts it so that successive blocks differ too.
std::vector<float> signal(int frames, int seed) {
  std::vector<float> block(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i + seed * 1000.0;
    block[2 * i] = static_cast<float>(0.6 * std::sin(t * 0.37));
    block[2 * i + 1] = static_cast<float>(0.4 * std::sin(t * 0.11 + 1.0) + 0.2 * std::sin(t * 2.3));
  }
  return block;
}

void expectSameState(const Svf& a, const Svf& b) {
  EXPECT_EQ(a.f, b.f);
  EXPECT_EQ(a.q, b.q);
  EXPECT_EQ(a.low, b.low);
  EXPECT_EQ(a.band, b.band);
  EXPECT_EQ(a.high, b.high);
}

TEST(Filter, PassThroughModesKeepSamplesAndState) {
  // Mode 0 is the bypass; 5-254 name no tap and pass the signal through the same way.
  for (const uint8_t mode : {uint8_t{0}, uint8_t{5}, uint8_t{254}}) {
    SCOPED_TRACE(int(mode));
    auto filter = build<Filter>(4, {{1, 26, 1}, {mode, 255, 255}, {1, 255, 255}});
    // Low-pass at about 4496 Hz, resonance 1/255; the same coefficients for both channels.
    Svf left, right;
    left.setup(static_cast<float>(26 * 172.94117647058823), static_cast<float>(1 / 255.0));
    right = left;
    auto stepRefs = [&](std::vector<float>& block) {
      for (size_t i = 0; i < block.size(); i += 2) {
        block[i] = left.step(block[i], Svf::kLow);
        block[i + 1] = right.step(block[i + 1], Svf::kLow);
      }
    };

    filter->tick();
    std::vector<float> a = signal(64, 0), wantA = a;
    filter->render(a.data(), 64, 1.0f);
    stepRefs(wantA);
    EXPECT_EQ(a, wantA);

    filter->tick();
    std::vector<float> b = signal(64, 1);
    const std::vector<float> inB = b;
    filter->render(b.data(), 64, 1.0f);
    EXPECT_EQ(std::memcmp(b.data(), inB.data(), b.size() * sizeof(float)), 0);
    expectSameState(filter->left(), left);
    expectSameState(filter->right(), right);

    // The low-pass continues from the state it had before the pass-through block.
    filter->tick();
    std::vector<float> c = signal(64, 2), wantC = c;
    filter->render(c.data(), 64, 1.0f);
    stepRefs(wantC);
    EXPECT_EQ(c, wantC);
  }
}

TEST(Filter, OnlyACutoffOrResonanceByteSetsUp) {
  for (const uint8_t mode : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}}) {
    SCOPED_TRACE(int(mode));
    // A mode-only row: no set-up, so no coefficients and (nearly) silence on every tap. Were the
    // filter set up from the zero bytes, the damping would be 1 and the high-pass would pass.
    auto filter = build<Filter>(4, {{mode, 255, 255}, {255, 255, 128}, {255, 40, 255}});
    filter->tick();
    EXPECT_EQ(filter->left().f, 0.0f);
    EXPECT_EQ(filter->left().q, 0.0f);
    std::vector<float> block = signal(256, 0);
    filter->render(block.data(), 256, 1.0f);
    for (float v : block) ASSERT_LT(std::fabs(v), 1e-20f);

    // The resonance alone sets up both channels, the cutoff at its kept byte 0.
    filter->tick();
    Svf want;
    want.setup(0.0f, static_cast<float>(128 / 255.0));
    EXPECT_EQ(filter->left().f, want.f);
    EXPECT_EQ(filter->left().q, want.q);
    EXPECT_EQ(filter->right().f, want.f);
    EXPECT_EQ(filter->right().q, want.q);

    filter->tick();
    want.setup(static_cast<float>(40 * 172.94117647058823), static_cast<float>(128 / 255.0));
    EXPECT_EQ(filter->right().f, want.f);
    EXPECT_EQ(filter->right().q, want.q);
  }
}

// Bytes of an equaliser row: low 200 Hz, mid about 3459 Hz, high about 10376 Hz.
std::vector<uint8_t> eqRow(uint8_t low, uint8_t mid, uint8_t high) {
  return {low, mid, high, 100, 64, 20, 90, 60, 10};
}

Svf bandFilter(int band) {
  const std::vector<uint8_t> row = eqRow(0, 0, 0);
  const uint8_t fb = row[3 + 2 * band], rb = row[4 + 2 * band];
  Svf svf;
  svf.setup(band == 0 ? static_cast<float>(fb * 2.0) : static_cast<float>(fb / 255.0 * 44100.0),
            static_cast<float>(rb / 255.0));
  return svf;
}

TEST(Equalizer, FlatAt128LeavesTheBlockWhileTheFiltersStep) {
  auto eq = build<Equalizer>(9, {eqRow(128, 128, 128)});
  eq->tick();
  std::vector<float> block = signal(512, 0);
  const std::vector<float> in = block;
  eq->render(block.data(), 512, 1.0f);
  EXPECT_EQ(std::memcmp(block.data(), in.data(), block.size() * sizeof(float)), 0);
  for (int b = 0; b < Equalizer::kBands; ++b) {
    Svf want = bandFilter(b);
    for (float y : in) want.step(y, Svf::kLow);
    expectSameState(eq->band(b), want);
  }
}

TEST(Equalizer, OneFilterPerBandOverTheInterleavedStream) {
  struct Case { int band; uint8_t amount; int tap; };
  // Amount 0 gives exactly the complementary tap; 254 adds the band's own tap at about 19.84.
  const Case cases[] = {
      {0, 0, Svf::kHigh}, {1, 0, Svf::kNotch}, {2, 0, Svf::kLow},
      {0, 254, Svf::kLow}, {1, 254, Svf::kBand}, {2, 254, Svf::kHigh},
  };
  const double boost = static_cast<float>(126 / 127.0 * 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "band " << c.band << " amount " << int(c.amount));
    uint8_t amounts[3] = {128, 128, 128};
    amounts[c.band] = c.amount;
    auto eq = build<Equalizer>(9, {eqRow(amounts[0], amounts[1], amounts[2])});
    eq->tick();
    std::vector<float> block = signal(300, 0);
    const std::vector<float> in = block;
    eq->render(block.data(), 300, 1.0f);

    Svf shared = bandFilter(c.band);
    Svf perChannel[2] = {shared, shared};
    bool differsFromPerChannel = false;
    for (size_t i = 0; i < in.size(); ++i) {
      const float t = shared.step(in[i], c.tap);
      const float want = c.amount == 0 ? t : static_cast<float>(in[i] + t * boost);
      ASSERT_EQ(block[i], want) << "float " << i;
      const float own = perChannel[i % 2].step(in[i], c.tap);
      const float ownWant = c.amount == 0 ? own : static_cast<float>(in[i] + own * boost);
      differsFromPerChannel |= ownWant != want;
    }
    EXPECT_TRUE(differsFromPerChannel);
  }
}

// Blocks that hold one value (silence, then a steady offset, then a change partway) between
// sounds: the filters settle, and the held stretches must still give what stepping every sample
// gives.
std::vector<std::vector<float>> heldBlocks() {
  std::vector<std::vector<float>> blocks = {signal(300, 0)};
  for (int i = 0; i < 40; ++i) blocks.emplace_back(2000, 0.0f);
  for (int i = 0; i < 30; ++i) blocks.emplace_back(2000, 0.25f);
  std::vector<float> change(2000, 0.25f);
  std::fill(change.begin() + 1001, change.end(), -0.0f);
  blocks.push_back(change);
  blocks.push_back(signal(300, 1));
  return blocks;
}

TEST(Filter, HeldInputGivesWhatSteppingEverySampleGives) {
  for (const uint8_t mode : {uint8_t{Svf::kLow}, uint8_t{Svf::kNotch}}) {
    SCOPED_TRACE(int(mode));
    auto filter = build<Filter>(4, {{mode, 26, 1}});
    filter->tick();
    Svf left, right;
    left.setup(static_cast<float>(26 * 172.94117647058823), static_cast<float>(1 / 255.0));
    right = left;
    for (std::vector<float> block : heldBlocks()) {
      std::vector<float> want = block;
      for (size_t i = 0; i < want.size(); i += 2) {
        want[i] = left.step(want[i], mode);
        want[i + 1] = right.step(want[i + 1], mode);
      }
      filter->render(block.data(), static_cast<int>(block.size() / 2), 1.0f);
      ASSERT_EQ(0, std::memcmp(block.data(), want.data(), block.size() * sizeof(float)));
    }
    expectSameState(filter->left(), left);
    expectSameState(filter->right(), right);
    EXPECT_EQ(filter->left().notch, left.notch);
  }
}

TEST(Equalizer, HeldInputGivesWhatSteppingEverySampleGives) {
  // The low band cuts fully, the mid band boosts, the high band blends part way.
  auto eq = build<Equalizer>(9, {eqRow(0, 254, 60)});
  eq->tick();
  Svf bands[3] = {bandFilter(0), bandFilter(1), bandFilter(2)};
  const double boost = static_cast<float>(126 / 127.0 * 20);
  for (std::vector<float> block : heldBlocks()) {
    std::vector<float> want = block;
    for (float& y : want) {
      y = bands[0].step(y, Svf::kHigh);
      y = static_cast<float>(y + bands[1].step(y, Svf::kBand) * boost);
      const double t = bands[2].step(y, Svf::kLow);
      y = static_cast<float>(t + (y - t) * (60 * 0.0078125));
    }
    eq->render(block.data(), static_cast<int>(block.size() / 2), 1.0f);
    ASSERT_EQ(0, std::memcmp(block.data(), want.data(), block.size() * sizeof(float)));
  }
  for (int b = 0; b < 3; ++b) {
    expectSameState(eq->band(b), bands[b]);
    EXPECT_EQ(eq->band(b).notch, bands[b].notch);
  }
}

TEST(Equalizer, OnlyTheBandWhoseBytesArriveIsSetUp) {
  const uint8_t k = 255;
  auto eq = build<Equalizer>(9, {
      {k, k, k, 100, k, k, k, k, k},   // low frequency only
      {k, k, k, k, k, 20, k, k, k},    // mid frequency only
      {k, k, k, k, k, k, k, k, 64},    // high resonance only
      {0, 254, 7, k, k, k, k, k, k},   // amounts only
  });
  Svf low, mid, high;
  eq->tick();
  low.setup(200.0f, 0.0f);
  expectSameState(eq->band(0), low);
  expectSameState(eq->band(1), Svf{});
  expectSameState(eq->band(2), Svf{});
  eq->tick();
  mid.setup(static_cast<float>(20 / 255.0 * 44100.0), 0.0f);
  expectSameState(eq->band(0), low);
  expectSameState(eq->band(1), mid);
  expectSameState(eq->band(2), Svf{});
  eq->tick();
  high.setup(0.0f, static_cast<float>(64 / 255.0));
  expectSameState(eq->band(1), mid);
  expectSameState(eq->band(2), high);
  EXPECT_NE(high.q, 0.0f);
  eq->tick();
  expectSameState(eq->band(0), low);
  expectSameState(eq->band(1), mid);
  expectSameState(eq->band(2), high);
}

// Two equalisers rendered as a pair give, block by block, the bytes and filter states of the two
// rendered one after the other: cuts, boosts and blends on every band, blocks shorter and longer
// than the pair's start and end, signals small enough for the filters' 1e-24 offset, silence,
// held values, and one equaliser held while the other sounds.
TEST(Equalizer, PairGivesTheBytesOfTwoRenders) {
  const std::vector<std::vector<uint8_t>> rows[] = {
      {{0, 254, 60, 100, 64, 20, 90, 60, 10}, {128, 140, 255, 255, 255, 200, 0, 255, 128}},
      {{200, 128, 0, 30, 0, 2, 250, 250, 1}, {129, 60, 200, 1, 200, 120, 40, 90, 255}},
  };
  auto scaled = [](std::vector<float> block, float k) {
    for (float& x : block) x *= k;
    return block;
  };
  struct Step {
    std::vector<float> a, b;
  };
  std::vector<Step> steps;
  for (int frames : {1, 3, 7, 8, 9, 17, 300}) steps.push_back({signal(frames, frames), signal(frames, -frames)});
  steps.push_back({scaled(signal(500, 2), 1e-20f), scaled(signal(500, 3), 1e-30f)});
  steps.push_back({std::vector<float>(600, 0.0f), signal(300, 4)});
  for (int i = 0; i < 30; ++i) steps.push_back({std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f)});
  steps.push_back({signal(300, 5), std::vector<float>(600, 0.25f)});
  steps.push_back({scaled(signal(1000, 6), 3e-15f), signal(1000, 7)});
  steps.push_back({signal(5127, 8), signal(5127, 9)});

  for (const auto& pair : rows) {
    auto a = build<Equalizer>(9, {pair[0]});
    auto b = build<Equalizer>(9, {pair[1]});
    auto wantA = build<Equalizer>(9, {pair[0]});
    auto wantB = build<Equalizer>(9, {pair[1]});
    for (Equalizer* eq : {a.get(), b.get(), wantA.get(), wantB.get()}) eq->tick();
    ASSERT_TRUE(a->pairsWith(*b));
    for (size_t n = 0; n < steps.size(); ++n) {
      SCOPED_TRACE(n);
      std::vector<float> gotA = steps[n].a, gotB = steps[n].b;
      std::vector<float> expectA = gotA, expectB = gotB;
      const int frames = static_cast<int>(gotA.size() / 2);
      a->renderPair(*b, gotA.data(), gotB.data(), frames);
      wantA->render(expectA.data(), frames, 1.0f);
      wantB->render(expectB.data(), frames, 1.0f);
      ASSERT_EQ(0, std::memcmp(gotA.data(), expectA.data(), gotA.size() * sizeof(float)));
      ASSERT_EQ(0, std::memcmp(gotB.data(), expectB.data(), gotB.size() * sizeof(float)));
      for (int band = 0; band < Equalizer::kBands; ++band) {
        ASSERT_EQ(0, std::memcmp(&a->band(band), &wantA->band(band), sizeof(Svf))) << "band " << band;
        ASSERT_EQ(0, std::memcmp(&b->band(band), &wantB->band(band), sizeof(Svf))) << "band " << band;
      }
    }
  }
}

}  // namespace
}  // namespace lanterns
