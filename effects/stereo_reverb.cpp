// Per channel eight damped combs into four all-passes; both channels stepped in step as two lanes.
#include "effects/stereo_reverb.h"

#include <emmintrin.h>

#include <algorithm>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(StereoReverb::kColumns == kColumnLayout[22][0] && kColumnLayout[22][1] == 0);

namespace {

// Both lanes of a pair in the low half of one vector; each vector operation is one rounded
// single-precision operation per lane.
inline __m128 load(const StereoReverb::Lanes& p) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p)));
}
inline void store(StereoReverb::Lanes& p, __m128 v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(&p), _mm_castps_si128(v)); }

// The lane arithmetic runs with denormals-are-zero: every operand whose exponent field is zero
// counts as a zero of its own sign. Results are not flushed (no flush-to-zero), so a denormal
// result survives until it is next read. The mode is switched on only around the render loop and
// the caller's control word restored, since every other device's arithmetic shares it. The
// set-up values the compiler may move across the switch are levels of a byte, never denormal.
class DenormalsAreZero {
 public:
  DenormalsAreZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kDaz); }
  ~DenormalsAreZero() { _mm_setcsr(saved_); }
  DenormalsAreZero(const DenormalsAreZero&) = delete;
  DenormalsAreZero& operator=(const DenormalsAreZero&) = delete;

 private:
  static constexpr unsigned kDaz = 0x0040;
  unsigned saved_;
};

}  // namespace

StereoReverb::StereoReverb(const DeviceChunk& chunk)
    : stream_(chunk.payload, chunk.rows, kColumns, kColumns),
      lines_(lineStart(kPairs)) {}

void StereoReverb::tick() { stream_.consume(params_, kColumns); }

bool StereoReverb::render(float* buffer, int frames, float gain) {
  const float dry = f32(params_[0] / 255.0);
  const float level = f32(params_[1] / 255.0);
  const float wet = f32(static_cast<double>(level) * level);
  const float feedback = f32(params_[2] / 255.0);
  const float damping = f32(params_[3] / 255.0);
  const float diffusion = f32(params_[4] / 255.0);
  const float om = f32(1.0 - damping);
  const __m128 vDry = _mm_set1_ps(dry);
  const __m128 vWet = _mm_set1_ps(wet);
  const __m128 vFeedback = _mm_set1_ps(feedback);
  const __m128 vDamping = _mm_set1_ps(damping);
  const __m128 vDiffusion = _mm_set1_ps(diffusion);
  const __m128 vOm = _mm_set1_ps(om);
  const __m128 vGain = _mm_set1_ps(gain);
  const __m128 vTiny = _mm_set1_ps(kTiny);
  Lanes* lines = lines_.data();
  __m128 lowpass[kCombPairs];
  for (int c = 0; c < kCombPairs; ++c) lowpass[c] = load(lowpass_[c]);
  {
    DenormalsAreZero mode;
    for (int i = 0; i < frames;) {
      // The frames until the first line wraps: inside that run every line moves straight on.
      int run = frames - i;
      Lanes* at[kPairs];
      for (int m = 0; m < kPairs; ++m) {
        run = std::min(run, kLength[m] - position_[m]);
        at[m] = lines + lineStart(m) + position_[m];
      }
      for (int k = 0; k < run; ++k) {
        Lanes* frame = reinterpret_cast<Lanes*>(buffer + 2 * (i + k));
        const __m128 in = _mm_div_ps(load(*frame), vGain);
        __m128 sum = _mm_setzero_ps();
        for (int c = 0; c < kCombPairs; ++c) {
          Lanes& slot = at[c][k];
          const __m128 out = load(slot);
          // The low-pass sits only in the feedback path; the comb's output is the undamped sample.
          lowpass[c] = _mm_add_ps(_mm_mul_ps(vDamping, lowpass[c]), _mm_mul_ps(vOm, out));
          store(slot, _mm_add_ps(_mm_add_ps(_mm_mul_ps(vFeedback, lowpass[c]), in), vTiny));
          sum = _mm_add_ps(sum, out);
        }
        __m128 x = sum;
        for (int m = kCombPairs; m < kPairs; ++m) {
          Lanes& slot = at[m][k];
          const __m128 a = load(slot);
          store(slot, _mm_add_ps(_mm_add_ps(_mm_mul_ps(vDiffusion, a), x), vTiny));
          x = _mm_sub_ps(a, x);
        }
        const __m128 result = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(in, vDry), _mm_mul_ps(x, vWet)), vGain), vTiny);
        store(*frame, result);
      }
      for (int m = 0; m < kPairs; ++m) {
        position_[m] += run;
        if (position_[m] == kLength[m]) position_[m] = 0;
      }
      i += run;
    }
  }
  for (int c = 0; c < kCombPairs; ++c) store(lowpass_[c], lowpass[c]);
  return true;
}

std::unique_ptr<Device> makeStereoReverb(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<StereoReverb>(chunk);
}

}  // namespace lanterns
