// The loudness meter against the reference tone: a 1 kHz sine at -23 dBFS on both channels reads -23 LUFS.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/loudness_meter.h"

namespace lanterns {
namespace {

// Interleaved stereo with the same value on both channels; -23 dBFS gives an amplitude of 32767 ×
// 10^-1.15, about 2320.
std::vector<int16_t> sine(double dbfs, double seconds, double hz) {
  const size_t frames = static_cast<size_t>(seconds * LoudnessMeter::kRate);
  std::vector<int16_t> s(2 * frames);
  const double amp = 32767.0 * std::pow(10.0, dbfs / 20);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * i / LoudnessMeter::kRate)));
    s[2 * i] = s[2 * i + 1] = v;
  }
  return s;
}

// A steady sine gives equal integrated and short-term readings, and its peak is its amplitude, so
// all three figures read its level.
TEST(LoudnessMeter, ReferenceToneReadsItsLevel) {
  const std::vector<int16_t> s = sine(-23, 10, 1000);
  const LoudnessFigures f = measureLoudness(s.data(), s.size() / 2);
  EXPECT_NEAR(f.integratedLufs, -23.0, 0.1);
  EXPECT_NEAR(f.shortTermMaxLufs, -23.0, 0.1);
  EXPECT_NEAR(f.truePeakDbtp, -23.0, 0.2);
}

TEST(LoudnessMeter, PiecesGiveTheWholeFiguresAndLoudPartRaisesTheMaximum) {
  std::vector<int16_t> s = sine(-30, 8, 1000);
  const std::vector<int16_t> loud = sine(-10, 4, 1000);
  s.insert(s.end(), loud.begin(), loud.end());
  LoudnessMeter meter;
  // Fed 1234 frames at a time, with the last piece shorter; `at` counts frames, so the pointer
  // moves two values a frame.
  for (size_t at = 0; at < s.size() / 2; at += 1234) meter.add(s.data() + 2 * at, std::min<size_t>(1234, s.size() / 2 - at));
  const LoudnessFigures pieces = meter.figures();
  const LoudnessFigures whole = measureLoudness(s.data(), s.size() / 2);
  // The pieces must give exactly the whole's integrated figure, while the 4 s loud part alone sets
  // the short-term maximum and the peak at -10.
  EXPECT_DOUBLE_EQ(pieces.integratedLufs, whole.integratedLufs);
  EXPECT_NEAR(pieces.shortTermMaxLufs, -10.0, 0.1);
  EXPECT_NEAR(pieces.truePeakDbtp, -10.0, 0.2);
}

TEST(LoudnessMeter, SilenceReadsMinusInfinity) {
  const std::vector<int16_t> s(2 * 44100, 0);
  const LoudnessFigures f = measureLoudness(s.data(), 44100);
  EXPECT_TRUE(std::isinf(f.integratedLufs) && f.integratedLufs < 0);
  EXPECT_TRUE(std::isinf(f.truePeakDbtp) && f.truePeakDbtp < 0);
}

}  // namespace
}  // namespace lanterns
