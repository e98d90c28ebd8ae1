// The rounded sines and cosines against the correctly rounded doubles, on edge cases and a sample
// of each argument range the devices use, for the scalar functions and every instruction set the
// processor has; the doubles against known values, and on Linux against glibc's.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/fast_trig.h"
#include "engine/wide_trig.h"

namespace lanterns {
namespace {

const Isa kIsas[] = {Isa::kSse2, Isa::kAvx2, Isa::kAvx512};

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

std::string hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// Every path must round exactly as sinD and cosD, and each bracket must hold their value. Only the first failure of each kind is reported, so that a broken path stays readable.
void expectExact(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<float> wantSin(n), wantCos(n);
  std::vector<double> refSin(n), refCos(n);
  for (int i = 0; i < n; ++i) {
    refSin[i] = sinD(x[i]);
    refCos[i] = cosD(x[i]);
    wantSin[i] = static_cast<float>(refSin[i]);
    wantCos[i] = static_cast<float>(refCos[i]);
  }
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(bits(sinRounded(x[i])), bits(wantSin[i])) << "sinRounded " << hex(x[i]);
    ASSERT_EQ(bits(cosRounded(x[i])), bits(wantCos[i])) << "cosRounded " << hex(x[i]);
  }
  std::vector<float> s(n), c(n);
  std::vector<double> lo(n), hi(n);
  for (Isa isa : kIsas) {
    if (!isaAvailable(isa)) continue;
    SCOPED_TRACE("instruction set " + std::to_string(static_cast<int>(isa)));
    const TrigBatch& batch = trigBatchFor(isa);
    batch.sinRounded(x.data(), s.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(bits(s[i]), bits(wantSin[i])) << "sin " << hex(x[i]);
    batch.sinCosRounded(x.data(), s.data(), c.data(), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(bits(s[i]), bits(wantSin[i])) << "sinCos sin " << hex(x[i]);
      ASSERT_EQ(bits(c[i]), bits(wantCos[i])) << "sinCos cos " << hex(x[i]);
    }
    batch.sinBracket(x.data(), lo.data(), hi.data(), n);
    for (int i = 0; i < n; ++i) {
      if (std::isnan(refSin[i])) continue;
      ASSERT_TRUE(lo[i] <= refSin[i] && refSin[i] <= hi[i]) << "sin bracket " << hex(x[i]);
    }
    batch.cosBracket(x.data(), lo.data(), hi.data(), n);
    for (int i = 0; i < n; ++i) {
      if (std::isnan(refCos[i])) continue;
      ASSERT_TRUE(lo[i] <= refCos[i] && refCos[i] <= hi[i]) << "cos bracket " << hex(x[i]);
    }
  }
}

TEST(FastTrig, EdgeCasesRoundAsTheWideSine) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {
      0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-1022, 1e-300, 0x1p-149, 0x1p-126, -0x1.fffffcp-127,
      1e-8, 0x1p-26, 0.5, 0.78539816339744828, 0.78539818525314331,  // pi/4 as double and float
      2.3561944901923448, 3.1415927410125732, 3.1415926535897931,   // 3pi/4, pi as float and double
      0x1p26, -0x1p26, std::nextafter(0x1p26, 0.0), 0x1p26 + 2.0, 1e10, 1e22, 1e300, 0x1.fffffffffffffp1023,
      inf, -inf, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
  };
  // Multiples of pi/2 and their neighbours, where the reduced argument is tiny or lands on the
  // edge between quadrants: the bound must still hold or hand the value to sinD or cosD.
  const double halfPi = 1.5707963267948966;
  for (double k : {1.0, 2.0, 3.0, 4.0, 5.0, 7.0, 100.0, 12345.0, 1e6, 1e7, 2.1e7, 4.2e7}) {
    const double m = k * halfPi;
    for (double v : {m, std::nextafter(m, 0.0), std::nextafter(m, inf), m + halfPi / 2,
                     m - halfPi / 2, static_cast<double>(static_cast<float>(m))}) {
      x.push_back(v);
      x.push_back(-v);
    }
  }
  // Doubles among the nearest to a multiple of pi/2 below 2^26: reduced arguments of 2^-54 to
  // 2^-60, where the bound is wide against the result.
  for (double v : {0x1.6c6cbc45dc8dep+5, 0x1.b951f1572eba5p+23, 0x1.b951f1572eba5p+24,
                   0x1.39c6fd67805a7p+18}) {
    x.push_back(v);
    x.push_back(-v);
  }
  expectExact(x);
  // Every batch length up to 19, so that each path's tail after its last full vector is seen.
  for (size_t len = 0; len < 20 && len <= x.size(); ++len) {
    expectExact(std::vector<double>(x.end() - static_cast<long>(len), x.end()));
  }
}

// The arguments the devices pass: floats widened (LFO, filter set-up), oscillator phases times
// double(3.14f) * 2 that grow through a song, and double chorus phases; plus scales from 2^-30.
TEST(FastTrig, SampledRangesRoundAsTheWideSine) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> x;
  for (int i = 0; i < 200000; ++i) {
    x.push_back(static_cast<float>((unit(gen) * 2.0 - 1.0) * 16384.0));
    x.push_back(static_cast<float>(unit(gen) * 3.1415927410125732));
    x.push_back(unit(gen) * 2.7e6 * static_cast<double>(3.14f) * 2.0);
    x.push_back((unit(gen) * 2.0 - 1.0) * 0x1p24);
    x.push_back(std::exp2(-30.0 + 56.0 * unit(gen)) * (unit(gen) < 0.5 ? -1.0 : 1.0));
  }
  expectExact(x);
}

// Correctly rounded values (worked out in 1400-bit arithmetic) where a C library's sine can miss
// by an ulp or more: a glibc misrounding near pi/4, the double nearest a multiple of pi/2 of all
// (6381956970095103 * 2^797), huge arguments, and the largest float and double.
TEST(WideTrig, KnownValues) {
  struct Case {
    double x, sin, cos;
  };
  const Case cases[] = {
      {-0x1.a289ef71ab38p-1, -0x1.75752f96a5770p-1, 0x1.5e3f5b6dd73efp-1},
      {0x1.6ac5b262ca1ffp+849, 0x1.0000000000000p+0, -0x1.14ae72e6ba22fp-61},
      {0x1.c659811840b4cp+317, 0x1.36e6eac3a5b9bp-2, -0x1.e7d4b5a1427efp-1},
      {0x1.098ac0c85c394p+5, 0x1.f52bfe69bb553p-1, -0x1.a2f7447773b04p-3},
      {0x1.921fb54442d18p+0, 0x1.0000000000000p+0, 0x1.1a62633145c07p-54},
      {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1.0000000000000p+0},
      {0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},
      {0x1.8p+26, 0x1.9727376bb3ad8p-1, 0x1.366f857237060p-1},
      {0x1p-30, 0x1p-30, 1.0},
      {0x1.fffffep+127, -0x1.0b33665089575p-1, 0x1.b4bf2c79bdfcep-1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<uint64_t>(sinD(c.x)), std::bit_cast<uint64_t>(c.sin)) << "sin " << hex(c.x);
    EXPECT_EQ(std::bit_cast<uint64_t>(cosD(c.x)), std::bit_cast<uint64_t>(c.cos)) << "cos " << hex(c.x);
    EXPECT_EQ(std::bit_cast<uint64_t>(sinD(-c.x)), std::bit_cast<uint64_t>(-c.sin)) << "sin " << hex(-c.x);
    EXPECT_EQ(std::bit_cast<uint64_t>(cosD(-c.x)), std::bit_cast<uint64_t>(c.cos)) << "cos " << hex(-c.x);
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(sinD(-0.0)), std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ(sinD(0x1p-1074), 0x1p-1074);
  EXPECT_TRUE(std::isnan(sinD(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(cosD(-std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(sinD(std::numeric_limits<double>::quiet_NaN())));
}

#ifdef __GLIBC__
// The floats rounded from sinD and cosD are glibc's, which the Linux renders were made with
// (bench/verify_fast_trig proves it for every float). Their doubles are glibc's too but for
// about two arguments in a thousand, where glibc misses the nearest double.
TEST(WideTrig, FloatsRoundAsGlibc) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> phase(-4096.0, 4096.0);
  double (*volatile librarySin)(double) = std::sin;  // no fusing into sincos, which rounds differently
  double (*volatile libraryCos)(double) = std::cos;
  int doublesDiffer = 0;
  for (int i = 0; i < 200000; ++i) {
    const double x = i % 2 ? phase(gen) : static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(gen())));
    if (std::isnan(x)) continue;
    const double s = librarySin(x), c = libraryCos(x);
    ASSERT_EQ(bits(static_cast<float>(sinD(x))), bits(static_cast<float>(s))) << hex(x);
    ASSERT_EQ(bits(static_cast<float>(cosD(x))), bits(static_cast<float>(c))) << hex(x);
    doublesDiffer += sinD(x) != s;
  }
  EXPECT_LT(doublesDiffer, 1000);
}
#endif

TEST(FastTrig, ChosenInstructionSetIsAvailable) {
  EXPECT_TRUE(isaAvailable(Isa::kSse2));
  EXPECT_TRUE(isaAvailable(activeIsa()));
  const std::vector<double> x = {0.25, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
  std::vector<float> s(x.size()), c(x.size());
  sinCosRoundedBatch(x.data(), s.data(), c.data(), static_cast<int>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(bits(s[i]), bits(static_cast<float>(std::sin(x[i]))));
    EXPECT_EQ(bits(c[i]), bits(static_cast<float>(std::cos(x[i]))));
  }
}

}  // namespace
}  // namespace lanterns
