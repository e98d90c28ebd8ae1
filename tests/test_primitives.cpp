// The shared tables, maths functions, generator and state-variable filter against known figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/maths.h"
#include "engine/svf.h"
#include "engine/tables.h"

namespace lanterns {
namespace {

// Each case pairs a helper's result with the figure expected of it. powF(0, 0) is expected to give
// 0, where std::pow gives 1. fmodD(-3, 2) gives -1 because the result takes the sign of the
// dividend.
TEST(Maths, FloorPowFmodTable) {
  struct Case { double got, want; };
  const Case cases[] = {
      {floorF(-0.5f), -1}, {floorF(-3.0f), -3}, {floorF(2.75f), 2}, {floorF(3.0f), 3},
      {powF(0, 0), 0},     {powF(0, 2), 0},     {powF(4, 0.5f), 2},
      {fmodD(-3, 2), -1},  {fmodF(3.5f, 2), 1.5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Infinities and
// NaN give 0 instead of an undefined conversion. absI32 of INT32_MIN stays INT32_MIN.
TEST(Maths, RintConversionIsDefinedEverywhere) {
  EXPECT_EQ(rintToInt32(2.5), 2);
  EXPECT_EQ(rintToInt32(3.5), 4);
  EXPECT_EQ(rintToInt32(-2.5), -2);
  EXPECT_EQ(rintToInt32(INFINITY), 0);
  EXPECT_EQ(rintToInt32(-INFINITY), 0);
  EXPECT_EQ(rintToInt32(NAN), 0);
  EXPECT_EQ(absI32(INT32_MIN), INT32_MIN);
}

// Two neighbouring doubles set from float roundings, as the comb reverb sets its feedback and
// blend: a compiler that packs both stores into one vector must still round each value to float.
struct RoundedPair {
  uint8_t bytes[2];
  double feedback, blend;
};

// noinline keeps both stores in a separate function, so their rounding happens at run time and is
// not folded into the test's expected values.
__attribute__((noinline)) void setRoundedPair(RoundedPair& p) {
  p.feedback = f32(p.bytes[0] / 255.0 * 0.25 + static_cast<double>(0.73f));
  p.blend = f32(p.bytes[1] / 255.0);
}

TEST(Maths, FloatRoundingSurvivesPackedStores) {
  RoundedPair p{{100, 77}, 0.0, 0.0};
  setRoundedPair(p);
  EXPECT_EQ(p.blend, static_cast<double>(static_cast<float>(77 / 255.0)));
  // The rounded blend must differ from the exact double 77/255; otherwise the check above would
  // pass without any rounding.
  EXPECT_NE(p.blend, 77 / 255.0);
  EXPECT_EQ(p.feedback, static_cast<double>(static_cast<float>(100 / 255.0 * 0.25 + static_cast<double>(0.73f))));
}

// The first four draws from a default-constructed generator are fixed. The last two checks show
// that 32767/32767 and 0/16383.5 - 1 land exactly on 1 and -1 as floats.
TEST(Lcg, FirstDrawsAndRanges) {
  Lcg lcg;
  EXPECT_EQ(lcg.next(), 41);
  EXPECT_EQ(lcg.next(), 18467);
  EXPECT_EQ(lcg.next(), 6334);
  EXPECT_EQ(lcg.next(), 26500);
  EXPECT_EQ(static_cast<float>(32767 / 32767.0), 1.0f);
  EXPECT_EQ(static_cast<float>(0 / 16383.5 - 1.0), -1.0f);
}

TEST(Lcg, SkipLandsWhereThatManyDrawsWould) {
  for (const uint32_t seed : {1u, 0u, 0xFFFFFFFFu, 123456789u}) {
    Lcg stepped;
    stepped.setSeed(seed);
    uint64_t drawn = 0;
    // drawn carries over between lengths, so the stepped generator only advances the difference
    // each time, while the skipped one starts again from the seed.
    for (const uint64_t n : {0ull, 1ull, 2ull, 3ull, 64ull, 1000ull, 65537ull}) {
      for (; drawn < n; ++drawn) stepped.next();
      Lcg skipped;
      skipped.setSeed(seed);
      skipped.skip(n);
      EXPECT_EQ(skipped.seed(), stepped.seed()) << "seed " << seed << ", " << n << " draws";
    }
  }
  // The state has period 2^32.
  Lcg whole;
  whole.setSeed(99);
  whole.skip(1ull << 32);
  EXPECT_EQ(whole.seed(), 99u);
}

// One DspContext serves the whole suite and is built once, since its tables come from generator
// draws and are read by several tests.
class Tables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dsp_ = new DspContext;
    dsp_->build();
  }
  static void TearDownTestSuite() { delete dsp_; }
  static DspContext* dsp_;
};
DspContext* Tables::dsp_ = nullptr;

TEST_F(Tables, SineTableAndLookup) {
  const WaveTables& w = dsp_->waves;
  EXPECT_NEAR(w.table(0)[2047], -0.00625f, 1e-5);
  // A zero phase reads 1e-24, not 0. Negative phases wrap: -0.25 reads entry 1536, and a phase of
  // 1.0 reads the same as 0.
  EXPECT_EQ(w.sineLookup(0.0f), 1e-24f);
  EXPECT_EQ(w.sineLookup(0.25f), w.table(0)[512]);
  EXPECT_NEAR(w.sineLookup(0.25f), 0.9999997f, 1e-7);
  EXPECT_EQ(w.sineLookup(-0.25f), w.table(0)[1536]);
  EXPECT_NEAR(w.sineLookup(-0.25f), -0.9999971f, 1e-7);
  EXPECT_EQ(w.sineLookup(1.0f), w.sineLookup(0.0f));
  EXPECT_EQ(w.table(1)[1023], 1.0f);
  EXPECT_EQ(w.table(1)[1024], -1.0f);
  EXPECT_EQ(w.table(2)[0], -0.5f);
  EXPECT_NEAR(w.table(2)[2047], 0.49951f, 1e-5);
  EXPECT_EQ(w.table(4)[0], -0.5f);
  EXPECT_EQ(w.table(4)[1024], 0.5f);
  EXPECT_EQ(w.table(5)[77], 0.0f);
}

TEST_F(Tables, DrawOrderFixesNoiseAndWaveTables) {
  Lcg lcg;
  // Table 3 starts with the first signed draw. The noise table starts after 2048 draws.
  const float first = lcg.signedDraw();
  EXPECT_EQ(dsp_->waves.table(3)[0], first);
  for (int i = 1; i < 2048; ++i) lcg.next();
  // Entry 0 of the noise table holds the 2049th draw; the first read returns entry 1.
  EXPECT_EQ(dsp_->noise.at(0), lcg.unitDraw());
  NoiseTable& noise = dsp_->noise;
  const int32_t saved = noise.index();
  noise.setIndex(0);
  // next() moves the index before reading, so from index 0 it returns entry 1. After kSize reads
  // it is back at entry 0.
  EXPECT_EQ(noise.next(), noise.at(1));
  for (int i = 1; i < NoiseTable::kSize - 1; ++i) noise.next();
  EXPECT_EQ(noise.next(), noise.at(0));
  // The index is restored because dsp_ is shared with the other tests of the suite.
  noise.setIndex(saved);
}

TEST_F(Tables, CurveTablesAndLookup) {
  const CurveTables& c = dsp_->curves;
  EXPECT_EQ(c.root(0), 65535);
  EXPECT_EQ(c.root(1), 55793);
  EXPECT_EQ(c.root(1024), 10427);
  EXPECT_EQ(c.root(2047), 8);
  EXPECT_EQ(c.cube(0), 65535);
  EXPECT_EQ(c.cube(1024), 57343);
  EXPECT_EQ(c.cube(2047), 96);
  EXPECT_NEAR(c.curveLookup(0, 0.0f), 0.99998f, 1e-5);
  EXPECT_NEAR(c.curveLookup(255 << 8, 0.0f), 0.99997f, 1e-5);
  EXPECT_NEAR(c.curveLookup(0x8000, 0.5f), 0.51702f, 1e-5);
  // Positions are rounded to an index: 2047.5/2048 and -0.6/2048 fall outside the 2048 entries and
  // read 0, while -0.4/2048 rounds to index 0.
  EXPECT_EQ(c.curveLookup(0, 2047.5f / 2048), 0.0f);
  EXPECT_EQ(c.curveLookup(0, -0.6f / 2048), 0.0f);
  EXPECT_NE(c.curveLookup(0, -0.4f / 2048), 0.0f);
  // An infinite or NaN position reads index 0.
  EXPECT_EQ(c.curveLookup(0, INFINITY), c.curveLookup(0, 0.0f));
  EXPECT_EQ(c.curveLookup(0, NAN), c.curveLookup(0, 0.0f));
}

TEST(PitchTable, TellingRows) {
  float pitch[255];
  fillPitchTable(pitch);
  EXPECT_NEAR(pitch[0x01], 16.351601f, 1e-5);
  // Entries 0x0C and 0x10 hold the same frequency, and entry 0 lies below entry 0x01.
  EXPECT_EQ(pitch[0x0C], pitch[0x10]);
  EXPECT_NEAR(pitch[0x0C], 30.867710f, 1e-5);
  EXPECT_NEAR(pitch[0x41], 261.62561f, 1e-4);
  EXPECT_NEAR(pitch[0x4A], 440.00006f, 1e-4);
  EXPECT_NEAR(pitch[0x00], 15.433855f, 1e-5);
}

TEST(Svf, SetupAndTaps) {
  Svf svf;
  svf.setup(1000.0f, 1.0f);
  // A q argument of 1.0 leaves only the 1e-24 offset in q. f is the sine of the scaled frequency
  // plus that same offset.
  EXPECT_EQ(svf.q, 1e-24f);
  EXPECT_EQ(svf.f, static_cast<float>(static_cast<double>(sinF(static_cast<float>(1000.0 * 3.561896664905362e-05))) + 1e-24f));
  svf.setup(1000.0f, 0.5f);
  Svf copy = svf;
  // A bypassed step returns its input unchanged.
  EXPECT_EQ(svf.step(0.75f, Svf::kBypass), 0.75f);
  // The bypassed step left the state untouched: a low-pass step continues from it.
  EXPECT_EQ(svf.step(0.5f, Svf::kLow), copy.step(0.5f, Svf::kLow));
  EXPECT_EQ(svf.high, copy.high);
  float last = 0.0f;
  for (int i = 0; i < 20000; ++i) last = svf.step(1.0f, Svf::kLow);
  // Holding the input at 1.0 for 20000 steps lets the low-pass settle to its steady output.
  EXPECT_NEAR(last, 0.5f, 1e-3);  // the pass-band gain of the low-pass is about q
}

}  // namespace
}  // namespace lanterns
