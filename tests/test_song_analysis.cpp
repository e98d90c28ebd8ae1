// The analysis's figures on signals whose answers are known: octave levels and correlation of
// sines and noise, mono loss, the -4 dB/octave line, section spans and the lift into a section.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/lcg.h"
#include "tools/song_analysis.h"

namespace lanterns {
namespace {

constexpr int kRate = analysis::kRate;

// `seconds` of stereo: left(i) and right(i) for each frame i.
template <class L, class R>
analysis::Audio stereo(double seconds, L left, R right) {
  analysis::Audio a;
  const size_t frames = static_cast<size_t>(seconds * kRate);
  for (size_t i = 0; i < frames; ++i) {
    a.samples.push_back(static_cast<int16_t>(std::lround(left(i))));
    a.samples.push_back(static_cast<int16_t>(std::lround(right(i))));
  }
  return a;
}

double sine(size_t i, double hz, double amp) { return amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate); }

TEST(SpectrumBands, SinesLandInTheirOctaveWithTheirCorrelation) {
  const auto s = [](size_t i) { return sine(i, 1000, 8000); };
  const auto minus = [](size_t i) { return -sine(i, 1000, 8000); };
  const analysis::Audio same = stereo(2, s, s);
  const analysis::Audio opposite = stereo(2, s, minus);
  const SpectrumFigures a = measureSpectrum(same.samples.data(), same.frames());
  const SpectrumFigures b = measureSpectrum(opposite.samples.data(), opposite.frames());
  // A sine of amplitude A has mean square A^2 / 2: 8000 / 32768 is -12.25 dBFS, -15.26 dB RMS.
  EXPECT_NEAR(a.octaves[5].level, -15.26, 0.1);
  for (int k = 0; k < kOctaveBands; ++k) {
    if (k != 5) {
      EXPECT_LT(a.octaves[k].level, a.octaves[5].level - 40) << kOctaveCentres[k];
    }
  }
  EXPECT_NEAR(a.octaves[5].correlation, 1.0, 1e-9);
  EXPECT_NEAR(b.octaves[5].correlation, -1.0, 1e-9);
  EXPECT_NEAR(a.monoLoss, 0.0, 1e-9);
  EXPECT_TRUE(std::isinf(b.monoLoss));
  // The line passes through the mean of the 250, 500 and 1000 Hz octaves and falls 4 dB an octave.
  const double mean = (a.octaves[3].level + a.octaves[4].level + a.octaves[5].level) / 3;
  EXPECT_NEAR(a.octaves[4].tilt, mean, 1e-9);
  EXPECT_NEAR(a.octaves[2].tilt - a.octaves[5].tilt, 12.0, 1e-9);
}

TEST(SpectrumBands, IndependentNoiseIsUncorrelatedAndLosesThreeDecibelsInMono) {
  Lcg left, right;
  right.setSeed(12345);
  const analysis::Audio a = stereo(4, [&left](size_t) { return left.signedDraw() * 8000.0; },
                                   [&right](size_t) { return right.signedDraw() * 8000.0; });
  const SpectrumFigures s = measureSpectrum(a.samples.data(), a.frames());
  for (const BandFigures& b : s.octaves) EXPECT_NEAR(b.correlation, 0.0, 0.1) << b.lowHz;
  EXPECT_NEAR(s.monoLoss, 3.01, 0.1);
  EXPECT_NEAR(s.bass.lowHz, 63, 1e-9);
  EXPECT_NEAR(s.bass.highHz, 160, 1e-9);
}

TEST(SongAnalysis, SectionsCutTheSongAndLiftComparesFourSeconds) {
  const auto level = [](size_t i) { return sine(i, 1000, i < 8 * static_cast<size_t>(kRate) ? 1000 : 3162); };
  const analysis::Audio a = stereo(16, level, level);
  std::string error;
  const std::optional<std::vector<analysis::Span>> spans = analysis::parseSpans("quiet=0,loud=8", a.frames(), &error);
  ASSERT_TRUE(spans) << error;
  ASSERT_EQ(spans->size(), 2u);
  EXPECT_EQ((*spans)[0].end, 8u * kRate);
  EXPECT_EQ((*spans)[1].end, a.frames());
  const analysis::SongFigures f = analysis::measureSong(a, *spans);
  EXPECT_TRUE(std::isnan(f.sections[0].lift));  // nothing before it
  EXPECT_NEAR(f.sections[1].lift, 10.0, 0.1);
  EXPECT_NEAR(f.sections[1].loudness.integratedLufs - f.sections[0].loudness.integratedLufs, 10.0, 0.1);
  EXPECT_NEAR(f.sections[0].crest, 3.01, 0.05);  // a sine's peak over its RMS

  for (const char* bad : {"drop", "=4", "a=1,b=0.5", "a=x", "a=-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(analysis::parseSpans(bad, a.frames(), &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace lanterns
