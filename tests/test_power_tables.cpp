// The compiled-in powers: glibc's values of the formula they stand for, and their fixed points.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "engine/maths.h"
#include "engine/tables.h"

namespace lanterns {
namespace {

TEST(PowerTables, EndsAndOctavesAreExact) {
  EXPECT_EQ(unitSquare(0), 0.0f);
  EXPECT_EQ(unitSquare(255), 1.0f);
  EXPECT_EQ(unitFourthPower(0), 0.0f);
  EXPECT_EQ(unitFourthPower(255), 1.0f);
  for (int octave = 0; octave <= 16; ++octave) {
    EXPECT_EQ(semitonePower(12 * octave), static_cast<float>(1u << octave)) << octave;
  }
  EXPECT_EQ(semitonePower(-2), 0.0f);
  EXPECT_EQ(semitonePower(195), 0.0f);
  for (int b = 1; b < 256; ++b) {
    EXPECT_LT(unitSquare(b - 1), unitSquare(b));
    EXPECT_LT(unitFourthPower(b - 1), unitFourthPower(b));
  }
}

#ifdef __GLIBC__
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Where glibc is at hand, every entry is what powF computes with it, which the Linux renders were
// made with before the tables stood in for it.
TEST(PowerTables, EqualTheFormulaWithGlibc) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(bits(unitSquare(b)), bits(powF(f32(b / 255.0), 2.0f))) << b;
    EXPECT_EQ(bits(unitFourthPower(b)), bits(powF(f32(b / 255.0), 4.0f))) << b;
  }
  for (int k = -1; k <= 194; ++k) EXPECT_EQ(bits(semitonePower(k)), bits(powF(2.0f, f32(k / 12.0)))) << k;
}
#endif

}  // namespace
}  // namespace lanterns
