// Two equalisers rendered together: each one's three bands in the lanes of one double vector.
#include <bit>
#include <immintrin.h>

#include "effects/equalizer.h"
#include "effects/equalizer_band.h"
#include "engine/simd.h"

namespace lanterns {

namespace {


// Below this many samples the lanes' start and end would be most of the block.
constexpr int kPairMinimum = 16;
// Band b works on sample t - kSkew b while band 0 works on sample t: band b - 1 wrote that sample
// kSkew steps earlier, long enough for its store to reach the next load.
constexpr int kSkew = 2;

// One equaliser's bands in lanes 0 to 2; lane 3 idles at zero, and its tests are ignored.
struct Lanes {
  __m256d f, q, low, high, band, notch;
  __m256d blend, boost;
  __m256d cut;                               // all ones where the band cuts
  __m256d tapLow, tapHigh, tapBand, tapNotch;  // all ones where the band's tap is that output
};

LANTERNS_AVX2_FMA inline __m256d lanesOf(double a, double b, double c) { return _mm256_set_pd(0.0, c, b, a); }

LANTERNS_AVX2_FMA inline __m256d maskOf(bool a, bool b, bool c) {
  const double on = std::bit_cast<double>(~0ull);
  return _mm256_set_pd(0.0, c ? on : 0.0, b ? on : 0.0, a ? on : 0.0);
}

LANTERNS_AVX2_FMA Lanes loadLanes(const Svf* s, const Equalizer::BandMix& mix) {
  Lanes l;
  l.f = lanesOf(s[0].f, s[1].f, s[2].f);
  l.q = lanesOf(s[0].q, s[1].q, s[2].q);
  l.low = lanesOf(s[0].low, s[1].low, s[2].low);
  l.high = lanesOf(s[0].high, s[1].high, s[2].high);
  l.band = lanesOf(s[0].band, s[1].band, s[2].band);
  l.notch = lanesOf(s[0].notch, s[1].notch, s[2].notch);
  l.blend = lanesOf(mix.blend[0], mix.blend[1], mix.blend[2]);
  l.boost = lanesOf(mix.boost[0], mix.boost[1], mix.boost[2]);
  l.cut = maskOf(mix.cuts[0], mix.cuts[1], mix.cuts[2]);
  int tap[Equalizer::kBands];
  for (int b = 0; b < Equalizer::kBands; ++b) tap[b] = mix.cuts[b] ? kEqCutTap[b] : kEqBoostTap[b];
  l.tapLow = maskOf(tap[0] == Svf::kLow, tap[1] == Svf::kLow, tap[2] == Svf::kLow);
  l.tapHigh = maskOf(tap[0] == Svf::kHigh, tap[1] == Svf::kHigh, tap[2] == Svf::kHigh);
  l.tapBand = maskOf(tap[0] == Svf::kBand, tap[1] == Svf::kBand, tap[2] == Svf::kBand);
  l.tapNotch = maskOf(tap[0] == Svf::kNotch, tap[1] == Svf::kNotch, tap[2] == Svf::kNotch);
  return l;
}

LANTERNS_AVX2_FMA void storeLanes(const Lanes& l, Svf* s) {
  alignas(32) double low[4], high[4], band[4], notch[4];
  _mm256_store_pd(low, l.low);
  _mm256_store_pd(high, l.high);
  _mm256_store_pd(band, l.band);
  _mm256_store_pd(notch, l.notch);
  for (int b = 0; b < Equalizer::kBands; ++b) {
    s[b].low = static_cast<float>(low[b]);
    s[b].high = static_cast<float>(high[b]);
    s[b].band = static_cast<float>(band[b]);
    s[b].notch = static_cast<float>(notch[b]);
  }
}

// Svf::plusTiny lane by lane: values under 2^-50, and NaN, take float(x + 1e-24).
LANTERNS_AVX2_FMA inline __m256d plusTiny(__m256d v) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
  const __m256d small = _mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p-50), _CMP_NGE_UQ);
  if (__builtin_expect((_mm256_movemask_pd(small) & 7) == 0, 1)) return v;
  const __m256d lifted = roundToFloat(_mm256_add_pd(v, _mm256_set1_pd(static_cast<double>(kTiny))));
  return _mm256_blendv_pd(v, lifted, small);
}

LANTERNS_AVX2_FMA inline __m256d pick(__m256d x, __m256d mask) { return _mm256_and_pd(x, mask); }

// Svf::stepInBlock and mixEqBand for the three bands at once, with the same operations in the
// same order: every product fused here is of two floats, so exact, as in the single loop.
LANTERNS_AVX2_FMA inline __m256d stepLanes(Lanes& l, __m256d y) {
  const __m256d tiny = _mm256_set1_pd(static_cast<double>(kTiny));
  l.low = plusTiny(roundToFloat(_mm256_fmadd_pd(l.band, l.f, l.low)));
  const __m256d x = roundToFloat(_mm256_add_pd(y, tiny));
  l.high = plusTiny(roundToFloat(_mm256_fnmadd_pd(l.band, l.q, _mm256_fmsub_pd(x, l.q, l.low))));
  l.band = plusTiny(roundToFloat(_mm256_fmadd_pd(l.high, l.f, l.band)));
  l.notch = plusTiny(roundToFloat(_mm256_add_pd(l.high, l.low)));
  const __m256d tap = _mm256_or_pd(_mm256_or_pd(pick(l.low, l.tapLow), pick(l.high, l.tapHigh)),
                                   _mm256_or_pd(pick(l.band, l.tapBand), pick(l.notch, l.tapNotch)));
  const __m256d cutOut = _mm256_add_pd(tap, _mm256_mul_pd(_mm256_sub_pd(y, tap), l.blend));
  const __m256d boostOut = _mm256_add_pd(y, _mm256_mul_pd(tap, l.boost));
  return _mm256_blendv_pd(boostOut, cutOut, l.cut);
}

LANTERNS_AVX2_FMA inline __m256d loadSkewed(const float* buffer, int t) {
  return _mm256_cvtps_pd(_mm_set_ps(0.0f, buffer[t - 2 * kSkew], buffer[t - kSkew], buffer[t]));
}

LANTERNS_AVX2_FMA inline void storeSkewed(float* buffer, int t, __m256d out) {
  alignas(16) float v[4];
  _mm_store_ps(v, _mm256_cvtpd_ps(out));
  buffer[t] = v[0];
  buffer[t - kSkew] = v[1];
  buffer[t - 2 * kSkew] = v[2];
}

// Step t of the skewed schedule for the bands whose sample lies inside the block.
LANTERNS_AVX2_FMA inline void edgeStep(Svf* bands, const Equalizer::BandMix& mix, float* buffer, int count,
                                  int t) {
  for (int b = 0; b < Equalizer::kBands; ++b) {
    const int s = t - kSkew * b;
    if (s >= 0 && s < count) buffer[s] = mixEqBand<true>(bands[b], mix, b, buffer[s]);
  }
}

// Two independent chains, one per equaliser, interleaved so that each hides the other's latency.
LANTERNS_AVX2_FMA void runPairFused(Svf* a, const Equalizer::BandMix& mixA, float* bufferA, Svf* b,
                               const Equalizer::BandMix& mixB, float* bufferB, int count) {
  constexpr int kFill = 2 * kSkew;
  for (int t = 0; t < kFill; ++t) {
    edgeStep(a, mixA, bufferA, count, t);
    edgeStep(b, mixB, bufferB, count, t);
  }
  Lanes la = loadLanes(a, mixA);
  Lanes lb = loadLanes(b, mixB);
  for (int t = kFill; t < count; ++t) {
    const __m256d outA = stepLanes(la, loadSkewed(bufferA, t));
    const __m256d outB = stepLanes(lb, loadSkewed(bufferB, t));
    storeSkewed(bufferA, t, outA);
    storeSkewed(bufferB, t, outB);
  }
  storeLanes(la, a);
  storeLanes(lb, b);
  for (int t = count; t < count + kFill; ++t) {
    edgeStep(a, mixA, bufferA, count, t);
    edgeStep(b, mixB, bufferB, count, t);
  }
}

}  // namespace

bool Equalizer::pairsWith(const Device& other) const { return dynamic_cast<const Equalizer*>(&other) != nullptr; }

void Equalizer::renderPair(Device& otherDevice, float* buffer, float* otherBuffer, int frames) {
  Equalizer& other = static_cast<Equalizer&>(otherDevice);
  const BandMix mix = currentMix();
  const BandMix otherMix = other.currentMix();
  const int count = 2 * frames;
  const bool held = count > 0 && heldBlock(mix, buffer, count);
  const bool otherHeld = count > 0 && other.heldBlock(otherMix, otherBuffer, count);
  if (held || otherHeld || count < kPairMinimum || !Svf::fusedAvailable()) {
    if (!held) runBlock(mix, buffer, count);
    if (!otherHeld) other.runBlock(otherMix, otherBuffer, count);
    return;
  }
  runPairFused(bands_, mix, buffer, other.bands_, otherMix, otherBuffer, count);
  for (int b = 0; b < kBands; ++b) {
    bands_[b].finishBlock();
    other.bands_[b].finishBlock();
  }
}

}  // namespace lanterns
