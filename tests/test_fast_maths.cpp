// The fast float sine, cosine and quotient give the library's float roundings bit for bit.
// (bench/verify_trig checks every float of the range in use; this samples it.)
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>

#include "engine/maths.h"

namespace lanterns {
namespace {

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

void expectTrig(double x) {
  const float libSin = static_cast<float>(std::sin(x));
  const float libCos = static_cast<float>(std::cos(x));
  float s = 0.0f, c = 0.0f;
  sinCosToFloat(x, &s, &c);
  ASSERT_EQ(bits(sinToFloat(x)), bits(libSin)) << std::hexfloat << x;
  ASSERT_EQ(bits(s), bits(libSin)) << std::hexfloat << x;
  ASSERT_EQ(bits(c), bits(libCos)) << std::hexfloat << x;
}

TEST(FastMaths, SineAndCosineOfSampledFloatsMatchTheLibrary) {
  // Every 3001st float from 0 to 65536, both signs: filter set-ups, LFOs and tables use these.
  for (uint32_t b = 0; b <= bits(65536.0f); b += 3001) {
    const double x = std::bit_cast<float>(b);
    expectTrig(x);
    expectTrig(-x);
  }
}

TEST(FastMaths, SineAndCosineOfDoublesMatchTheLibrary) {
  // Oscillator phases and sweeps: doubles of every magnitude, past the fast range too, and the
  // values where the reduction or the rounding check hands over to the library.
  std::mt19937_64 gen(11);
  for (int i = 0; i < 300000; ++i) {
    const double m = std::ldexp(1.0, static_cast<int>(gen() % 64) - 24);
    expectTrig(std::uniform_real_distribution<double>(-m, m)(gen));
  }
  for (double x : std::initializer_list<double>{0.0, -0.0, 0x1p-30, 3.0e9, -3.0e9, 1e300, 1.5707963267948966, 3.141592653589793,
                   6.283185307179586, 7.0e8 * 1.5707963267948966, INFINITY, -INFINITY, NAN}) {
    const float s = sinToFloat(x);
    const float c = cosToFloat(x);
    if (std::isnan(x) || std::isinf(x)) {
      EXPECT_TRUE(std::isnan(s) && std::isnan(c));
    } else {
      expectTrig(x);
    }
  }
  EXPECT_EQ(bits(sinF(0.5f)), bits(static_cast<float>(std::sin(0.5))));
  EXPECT_EQ(bits(cosF(0.5f)), bits(static_cast<float>(std::cos(0.5))));
}

TEST(FastMaths, QuotientByTheInverseMatchesTheDivision) {
  std::mt19937_64 gen(5);
  auto check = [](double a, double b) {
    ASSERT_EQ(bits(quotientToFloat(a, b, 1.0 / b)), bits(static_cast<float>(a / b))) << std::hexfloat << a << " / " << b;
  };
  for (int i = 0; i < 300000; ++i) {
    const double a = std::uniform_real_distribution<double>(-4.0, 4.0)(gen);
    const double b = std::uniform_real_distribution<double>(0.5, 40.0)(gen);
    check(a, b);
    check(static_cast<float>(a), 3.0);
    check(a, static_cast<double>(1 + gen() % 32));
  }
  for (double a : std::initializer_list<double>{0.0, -0.0, 1e-300, 1.0, -1.0, 1e300, INFINITY}) {
    for (double b : {3.0, -7.0, 1e-300, 0.0}) {
      const float q = quotientToFloat(a, b, 1.0 / b);
      const float want = static_cast<float>(a / b);
      EXPECT_TRUE(bits(q) == bits(want) || (std::isnan(q) && std::isnan(want))) << a << " / " << b;
    }
  }
}

}  // namespace
}  // namespace lanterns
