// Welch averaging: Hann windows of 8192 frames with half overlap; the band sums of the power and
// cross spectra give levels and correlations, so both come from the same bins.
#include "tools/spectrum_bands.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>

namespace lanterns {

namespace {

constexpr int kSize = 8192;
constexpr int kHop = kSize / 2;
constexpr double kRate = 44100;

// Planning is not thread-safe in FFTW; measurements are rare, so one lock suffices.
std::mutex& planLock() {
  static std::mutex m;
  return m;
}

struct Sums {
  double ll = 0, rr = 0, lr = 0;
};

double toDb(double power) { return power > 0 ? 10 * std::log10(power) : -HUGE_VAL; }

BandFigures band(const std::vector<Sums>& bins, double lo, double hi, double scale) {
  Sums s;
  const double binHz = kRate / kSize;
  for (size_t k = 1; k < bins.size(); ++k) {
    const double hz = k * binHz;
    if (hz < lo || hz >= hi) continue;
    s.ll += bins[k].ll;
    s.rr += bins[k].rr;
    s.lr += bins[k].lr;
  }
  BandFigures b;
  b.lowHz = lo;
  b.highHz = hi;
  b.level = toDb(scale * (s.ll + s.rr) / 2 / std::log2(hi / lo));
  b.correlation = s.ll > 0 && s.rr > 0 ? s.lr / std::sqrt(s.ll * s.rr) : 0;
  return b;
}

}  // namespace

SpectrumFigures measureSpectrum(const int16_t* interleaved, size_t frames) {
  std::vector<double> window(kSize);
  double windowPower = 0;
  for (int i = 0; i < kSize; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / kSize);
    windowPower += window[i] * window[i];
  }
  double* in = fftw_alloc_real(kSize);
  fftw_complex* outL = fftw_alloc_complex(kSize / 2 + 1);
  fftw_complex* outR = fftw_alloc_complex(kSize / 2 + 1);
  fftw_plan plan;
  {
    std::lock_guard<std::mutex> lock(planLock());
    plan = fftw_plan_dft_r2c_1d(kSize, in, outL, FFTW_ESTIMATE);
  }
  std::vector<Sums> bins(kSize / 2 + 1);
  size_t count = 0;
  // A stretch shorter than one window is measured zero-padded.
  for (size_t start = 0; start == 0 || start + kSize <= frames; start += kHop) {
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < kSize; ++i) {
        const size_t f = start + i;
        in[i] = f < frames ? window[i] * interleaved[2 * f + ch] / 32768.0 : 0;
      }
      fftw_execute_dft_r2c(plan, in, ch == 0 ? outL : outR);
    }
    for (int k = 0; k <= kSize / 2; ++k) {
      const double w = k == 0 || k == kSize / 2 ? 1 : 2;  // the negative frequencies' half
      bins[k].ll += w * (outL[k][0] * outL[k][0] + outL[k][1] * outL[k][1]);
      bins[k].rr += w * (outR[k][0] * outR[k][0] + outR[k][1] * outR[k][1]);
      bins[k].lr += w * (outL[k][0] * outR[k][0] + outL[k][1] * outR[k][1]);
    }
    ++count;
    if (frames < kSize) break;
  }
  {
    std::lock_guard<std::mutex> lock(planLock());
    fftw_destroy_plan(plan);
  }
  fftw_free(in);
  fftw_free(outL);
  fftw_free(outR);

  // Parseval: the bins of one window sum to its mean square times the window's power.
  const double scale = 1.0 / (static_cast<double>(count) * kSize * windowPower);
  SpectrumFigures s;
  for (const double c : kOctaveCentres) s.octaves.push_back(band(bins, c / M_SQRT2, c * M_SQRT2, scale));
  s.bass = band(bins, 63, 160, scale);
  const double anchor = (s.octaves[3].level + s.octaves[4].level + s.octaves[5].level) / 3;
  const auto line = [anchor](const BandFigures& b) { return anchor - 4 * std::log2(std::sqrt(b.lowHz * b.highHz) / 500); };
  for (BandFigures& b : s.octaves) b.tilt = line(b);
  s.bass.tilt = line(s.bass);

  double ll = 0, rr = 0, mid = 0;
  for (size_t f = 0; f < frames; ++f) {
    const double l = interleaved[2 * f], r = interleaved[2 * f + 1];
    ll += l * l;
    rr += r * r;
    mid += (l + r) * (l + r) / 4;
  }
  // Silence loses nothing; left and right in opposite phase lose everything.
  s.monoLoss = ll + rr == 0 ? 0 : mid == 0 ? HUGE_VAL : toDb((ll + rr) / 2) - toDb(mid);
  return s;
}

}  // namespace lanterns
