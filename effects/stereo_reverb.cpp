// Per channel eight damped combs into four all-passes; both channels stepped in step as two lanes.
#include "effects/stereo_reverb.h"

#include <immintrin.h>

#include <algorithm>

#include "engine/device_types.h"
#include "engine/simd.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(StereoReverb::kColumns == kColumnLayout[kStereoReverb][0] && kColumnLayout[kStereoReverb][1] == 0);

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

// Levels of one block, each broadcast to every lane.
struct StereoReverb::Levels {
  float dry, wet, feedback, damping, diffusion, om, gain;
};

namespace {

// Four lane pairs (four frames of one line, or one frame of four lines) as four doubles' worth
// of bits; the transposes move pairs whole and never touch a float.
LANTERNS_AVX2 inline __m256d pairs(__m256 v) { return _mm256_castps_pd(v); }
LANTERNS_AVX2 inline __m256 floats(__m256d v) { return _mm256_castpd_ps(v); }

// Rows r[0..3] of four pairs each become columns: pair j of row i goes to pair i of row j.
LANTERNS_AVX2 inline void transpose(__m256d r[4]) {
  const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]);
  const __m256d t1 = _mm256_unpackhi_pd(r[0], r[1]);
  const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]);
  const __m256d t3 = _mm256_unpackhi_pd(r[2], r[3]);
  r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four frames at a time: no line is read within four frames of being written (the shortest is
// 225 frames long), so everything but the combs' low-passes runs frame-parallel, each lane doing
// the single-precision step of one frame. The low-pass recursion runs frame by frame with the
// combs side by side, four to a register. Returns the frames done (a multiple of four).
LANTERNS_AVX2 int reverbQuads(float* buffer, int frames, StereoReverb::Lanes* const* at,
                                        StereoReverb::Lanes* lowpass, const StereoReverb::Levels& v) {
  constexpr int kCombs = StereoReverb::kCombPairs;
  const __m256 vDry = _mm256_set1_ps(v.dry);
  const __m256 vWet = _mm256_set1_ps(v.wet);
  const __m256 vFeedback = _mm256_set1_ps(v.feedback);
  const __m256 vDamping = _mm256_set1_ps(v.damping);
  const __m256 vDiffusion = _mm256_set1_ps(v.diffusion);
  const __m256 vOm = _mm256_set1_ps(v.om);
  const __m256 vGain = _mm256_set1_ps(v.gain);
  const __m256 vTiny = _mm256_set1_ps(kTiny);
  __m256 state[kCombs / 4];
  for (int g = 0; g < kCombs / 4; ++g) state[g] = _mm256_loadu_ps(&lowpass[4 * g].l);
  int k = 0;
  for (; k + 4 <= frames; k += 4) {
    float* frame = buffer + 2 * k;
    const __m256 in = _mm256_div_ps(_mm256_loadu_ps(frame), vGain);
    // The input pair of each frame, repeated for four combs.
    __m256d inFrame[4];
    {
      const __m256d p = pairs(in);
      const __m256d lo = _mm256_permute2f128_pd(p, p, 0x00);
      const __m256d hi = _mm256_permute2f128_pd(p, p, 0x11);
      inFrame[0] = _mm256_unpacklo_pd(lo, lo);
      inFrame[1] = _mm256_unpackhi_pd(lo, lo);
      inFrame[2] = _mm256_unpacklo_pd(hi, hi);
      inFrame[3] = _mm256_unpackhi_pd(hi, hi);
    }
    __m256 sum = _mm256_setzero_ps();
    for (int g = 0; g < kCombs / 4; ++g) {
      __m256 out[4];
      __m256d rows[4];
      for (int c = 0; c < 4; ++c) {
        out[c] = _mm256_loadu_ps(&at[4 * g + c][k].l);
        rows[c] = pairs(_mm256_mul_ps(vOm, out[c]));
      }
      // The comb's output is the undamped sample; the low-pass sits only in the feedback path.
      for (int c = 0; c < 4; ++c) sum = _mm256_add_ps(sum, out[c]);
      transpose(rows);
      for (int f = 0; f < 4; ++f) {
        state[g] = _mm256_add_ps(_mm256_mul_ps(vDamping, state[g]), floats(rows[f]));
        rows[f] = pairs(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vFeedback, state[g]), floats(inFrame[f])), vTiny));
      }
      transpose(rows);
      for (int c = 0; c < 4; ++c) _mm256_storeu_ps(&at[4 * g + c][k].l, floats(rows[c]));
    }
    __m256 x = sum;
    for (int m = kCombs; m < StereoReverb::kPairs; ++m) {
      float* slot = &at[m][k].l;
      const __m256 a = _mm256_loadu_ps(slot);
      _mm256_storeu_ps(slot, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vDiffusion, a), x), vTiny));
      x = _mm256_sub_ps(a, x);
    }
    const __m256 mix = _mm256_add_ps(_mm256_mul_ps(in, vDry), _mm256_mul_ps(x, vWet));
    _mm256_storeu_ps(frame, _mm256_add_ps(_mm256_mul_ps(mix, vGain), vTiny));
  }
  for (int g = 0; g < kCombs / 4; ++g) _mm256_storeu_ps(&lowpass[4 * g].l, state[g]);
  return k;
}

}  // namespace

StereoReverb::StereoReverb(const DeviceChunk& chunk)
    : stream_(chunk.payload, chunk.rows, kColumns, kColumns),
      lines_(lineStart(kPairs)) {}

void StereoReverb::tick() { stream_.consume(params_, kColumns); }

// Frame by frame, both lanes of a pair in one vector; the low-pass states stay in memory between
// calls so that the four-frame path can take over.
void StereoReverb::runFrames(float* buffer, int frames, Lanes* const* at, const Levels& v) {
  const __m128 vDry = _mm_set1_ps(v.dry);
  const __m128 vWet = _mm_set1_ps(v.wet);
  const __m128 vFeedback = _mm_set1_ps(v.feedback);
  const __m128 vDamping = _mm_set1_ps(v.damping);
  const __m128 vDiffusion = _mm_set1_ps(v.diffusion);
  const __m128 vOm = _mm_set1_ps(v.om);
  const __m128 vGain = _mm_set1_ps(v.gain);
  const __m128 vTiny = _mm_set1_ps(kTiny);
  __m128 lowpass[kCombPairs];
  for (int c = 0; c < kCombPairs; ++c) lowpass[c] = load(lowpass_[c]);
  for (int k = 0; k < frames; ++k) {
    Lanes* frame = reinterpret_cast<Lanes*>(buffer + 2 * k);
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
  for (int c = 0; c < kCombPairs; ++c) store(lowpass_[c], lowpass[c]);
}

bool StereoReverb::render(float* buffer, int frames, float gain) {
  Levels v;
  v.dry = f32(params_[kDryColumn] / 255.0);
  const float level = f32(params_[kWetColumn] / 255.0);
  v.wet = f32(static_cast<double>(level) * level);
  v.feedback = f32(params_[kFeedbackColumn] / 255.0);
  v.damping = f32(params_[kDampingColumn] / 255.0);
  v.diffusion = f32(params_[kDiffusionColumn] / 255.0);
  v.om = f32(1.0 - v.damping);
  v.gain = gain;
  const bool wide = wideVectorsActive();
  Lanes* lines = lines_.data();
  DenormalsAreZero mode;
  for (int i = 0; i < frames;) {
    // The frames until the first line wraps: inside that run every line moves straight on.
    int run = frames - i;
    Lanes* at[kPairs];
    for (int m = 0; m < kPairs; ++m) {
      run = std::min(run, kLength[m] - position_[m]);
      at[m] = lines + lineStart(m) + position_[m];
    }
    float* block = buffer + 2 * i;
    const int done = wide ? reverbQuads(block, run, at, lowpass_, v) : 0;
    if (done < run) {
      Lanes* rest[kPairs];
      for (int m = 0; m < kPairs; ++m) rest[m] = at[m] + done;
      runFrames(block + 2 * done, run - done, rest, v);
    }
    for (int m = 0; m < kPairs; ++m) {
      position_[m] += run;
      if (position_[m] == kLength[m]) position_[m] = 0;
    }
    i += run;
  }
  return true;
}

std::unique_ptr<Device> makeStereoReverb(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<StereoReverb>(chunk);
}

}  // namespace lanterns
