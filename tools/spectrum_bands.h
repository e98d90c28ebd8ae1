// Octave-band levels and left/right correlation of a stretch of 16-bit stereo, from averaged
// FFT spectra (FFTW), with the -4 dB/octave line that a balanced mix follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lanterns {

// The octave bands' centres, 31.5 Hz to 16 kHz; each spans centre/sqrt(2) .. centre*sqrt(2).
inline constexpr double kOctaveCentres[] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
inline constexpr int kOctaveBands = 10;

struct BandFigures {
  double lowHz = 0, highHz = 0;
  double level = 0;        // dB per octave relative to full scale, both channels' mean power
  double tilt = 0;         // the -4 dB/octave line at the band's geometric centre
  double correlation = 0;  // of left and right within the band, -1..1 (0 when silent)
};

struct SpectrumFigures {
  std::vector<BandFigures> octaves;  // kOctaveBands of them
  BandFigures bass;                  // 63-160 Hz, where a bassline's fundamentals lie
  double monoLoss = 0;               // dB lost when left and right are summed to mono
};

// Measures frames [0, frames) of interleaved stereo at 44100 Hz. The line passes through the mean
// level of the 250, 500 and 1000 Hz octaves at 500 Hz and falls 4 dB per octave.
SpectrumFigures measureSpectrum(const int16_t* interleaved, size_t frames);

}  // namespace lanterns
