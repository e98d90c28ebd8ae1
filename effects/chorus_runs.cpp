// Chorus line stretches whose taps read only samples written before them, four or eight frames at a time.
#include "effects/chorus_runs.h"

#include <cmath>

#include <immintrin.h>

#include "engine/maths.h"
#include "engine/simd.h"

namespace lanterns {

// A stretch whose taps all read samples written before it: no frame waits for another's write,
// so four frames go at once. Each lane equals Chorus::voiceFrame: its own double operations in
// the same order; nothing is fused.
LANTERNS_AVX2 void runIndependentAvx2(float* at, const int32_t* whole, const float* fraction,
                                                        double dry, double wet, double feedback, const float* in,
                                                        float* out, int n) {
  const __m256d dryV = _mm256_set1_pd(dry), wetV = _mm256_set1_pd(wet);
  const __m256d feedbackV = _mm256_set1_pd(feedback);
  const __m128i step = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i oneBack = _mm_set1_epi32(1);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    // Frames k..k+3 of the channel are every second float; the second load starts one float
    // early so that it never reads past the right channel's last frame.
    const __m128 lo = _mm_loadu_ps(in + 2 * k), hi = _mm_loadu_ps(in + 2 * k + 3);
    const __m128 x = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i back = _mm_sub_epi32(_mm_add_epi32(_mm_set1_epi32(k), step),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(whole + k)));
    const __m256d s0 = _mm256_cvtps_pd(_mm_i32gather_ps(at, back, 4));
    const __m256d s1 = _mm256_cvtps_pd(_mm_i32gather_ps(at, _mm_sub_epi32(back, oneBack), 4));
    const __m256d fr = _mm256_cvtps_pd(_mm_loadu_ps(fraction + k));
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d tap = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_sub_pd(s1, s0), fr));
    const __m128 y = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(xd, dryV), _mm256_mul_pd(wetV, tap)));
    _mm_storeu_ps(at + k, _mm256_cvtpd_ps(_mm256_add_pd(xd, _mm256_mul_pd(feedbackV, _mm256_cvtps_pd(y)))));
    _mm_storeu_ps(out + k, y);
  }
  for (; k < n; ++k) {
    const float x = in[2 * k];
    const double fr = fraction[k];
    const float* back = at + k - whole[k];
    out[k] = Chorus::voiceFrame(dry, wet, feedback, x, back[0], back[-1], fr, &at[k]);
  }
}

// Delays of frames whose sweep bounds disagreed somewhere: those lanes (bits of `lanes`) take the
// library's sine.
__attribute__((noinline, cold)) static void withLibrarySine(const Chorus::Voice& v, const double* args,
                                                             float* delays, int lanes) {
  for (int i = 0; lanes != 0; ++i, lanes >>= 1) {
    if ((lanes & 1) != 0) delays[i] = Chorus::delayFor(v, sinD(args[i]));
  }
}

// A stretch of a line whose taps all read samples written before it, with no wrap: four frames at
// a time, each frame's delay found from the sweep's bounds as lineTaps does and used at once.
// Each lane equals Chorus::voiceFrame: the same double operations in the same order, nothing fused.
// Runs from frame `k` and gives the frame it stopped at, the last multiple of four from `k`.
LANTERNS_AVX2 int runSweptAvx2(float* at, const float* from, const Chorus::Voice& v,
                                                 const Chorus::Sweep& sw, const float* in, float* out, int k, int n) {
  const __m256d base = _mm256_set1_pd(v.base), sweep = _mm256_set1_pd(v.sweep);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m128 held = _mm_set1_ps(1.0f);
  const __m256d dryV = _mm256_set1_pd(v.dry), wetV = _mm256_set1_pd(v.wet);
  const __m256d feedbackV = _mm256_set1_pd(v.feedback);
  const __m128i step = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i oneBack = _mm_set1_epi32(1);
  for (; k + 4 <= n; k += 4) {
    const __m256d atLo = _mm256_add_pd(_mm256_add_pd(base, _mm256_mul_pd(sweep, _mm256_loadu_pd(sw.lo + k))), one);
    const __m256d atHi = _mm256_add_pd(_mm256_add_pd(base, _mm256_mul_pd(sweep, _mm256_loadu_pd(sw.hi + k))), one);
    // max(1, d) is heldDelay(d): d < 1 gives 1.
    __m128 d = _mm_max_ps(held, _mm256_cvtpd_ps(atLo));
    const int differ = _mm_movemask_ps(_mm_cmpneq_ps(d, _mm_max_ps(held, _mm256_cvtpd_ps(atHi))));
    if (differ != 0) {
      alignas(16) float delays[4];
      _mm_store_ps(delays, d);
      withLibrarySine(v, sw.args + k, delays, differ);
      d = _mm_load_ps(delays);
    }
    // 1 <= d, so truncation is the floor; whole <= d < whole + 1 <= 2 whole, so the fraction is
    // exact in single precision.
    const __m128i whole = _mm_cvttps_epi32(d);
    const __m256d fr = _mm256_cvtps_pd(_mm_sub_ps(d, _mm_cvtepi32_ps(whole)));
    // Frames k..k+3 of the channel are every second float; the second load starts one float
    // early so that it never reads past the right channel's last frame.
    const __m128 lo = _mm_loadu_ps(in + 2 * k), hi = _mm_loadu_ps(in + 2 * k + 3);
    const __m128 x = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 2, 0));
    __m128 first, second;
    const int w = _mm_cvtsi128_si32(whole);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(whole, _mm_set1_epi32(w))) == 0xFFFF) {
      // The delay's whole frames rarely change within four frames: then the taps are in a row.
      first = _mm_loadu_ps(from + k - w);
      second = _mm_loadu_ps(from + k - w - 1);
    } else {
      const __m128i back = _mm_sub_epi32(_mm_add_epi32(_mm_set1_epi32(k), step), whole);
      first = _mm_i32gather_ps(from, back, 4);
      second = _mm_i32gather_ps(from, _mm_sub_epi32(back, oneBack), 4);
    }
    const __m256d s0 = _mm256_cvtps_pd(first), s1 = _mm256_cvtps_pd(second);
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d tap = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_sub_pd(s1, s0), fr));
    const __m128 y = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(xd, dryV), _mm256_mul_pd(wetV, tap)));
    _mm_storeu_ps(at + k, _mm256_cvtpd_ps(_mm256_add_pd(xd, _mm256_mul_pd(feedbackV, _mm256_cvtps_pd(y)))));
    _mm_storeu_ps(out + k, y);
  }
  return k;
}

// The same eight frames at a time. The products x * dry and feedback * y are of two floats, exact
// in double, so fusing each with the add that follows rounds once where the separate add does.
LANTERNS_AVX512_FMA int runSweptAvx512(float* at, const float* from, const Chorus::Voice& v, const Chorus::Sweep& sw,
                                   const float* in, float* out, int k, int n) {
  const __m512d base = _mm512_set1_pd(v.base), sweep = _mm512_set1_pd(v.sweep);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m256 held = _mm256_set1_ps(1.0f);
  const __m512d dryV = _mm512_set1_pd(v.dry), wetV = _mm512_set1_pd(v.wet);
  const __m512d feedbackV = _mm512_set1_pd(v.feedback);
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i oneBack = _mm256_set1_epi32(1);
  // Every second float of two loads, the second starting one float early (see above).
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 9, 11, 13, 15);
  for (; k + 8 <= n; k += 8) {
    const __m512d atLo = _mm512_add_pd(_mm512_add_pd(base, _mm512_mul_pd(sweep, _mm512_loadu_pd(sw.lo + k))), one);
    const __m512d atHi = _mm512_add_pd(_mm512_add_pd(base, _mm512_mul_pd(sweep, _mm512_loadu_pd(sw.hi + k))), one);
    __m256 d = _mm256_max_ps(held, narrowToFloat(atLo));
    const int differ = _mm256_cmp_ps_mask(d, _mm256_max_ps(held, narrowToFloat(atHi)), _CMP_NEQ_UQ);
    if (differ != 0) {
      alignas(32) float delays[8];
      _mm256_store_ps(delays, d);
      withLibrarySine(v, sw.args + k, delays, differ);
      d = _mm256_load_ps(delays);
    }
    const __m256i whole = _mm256_cvttps_epi32(d);
    const __m512d fr = widenToDouble(_mm256_sub_ps(d, _mm256_cvtepi32_ps(whole)));
    const __m256 x = _mm256_permutex2var_ps(_mm256_loadu_ps(in + 2 * k), evens, _mm256_loadu_ps(in + 2 * k + 7));
    __m256 first, second;
    // The delay moves little within eight frames: the taps then lie in the sixteen samples from
    // kBehind frames behind the first frame's older tap, and each lane picks its two.
    const int w = _mm256_cvtsi256_si32(whole);
    const __m256i older = _mm256_add_epi32(_mm256_sub_epi32(_mm256_set1_epi32(w + kBehind), whole), step);
    if (_mm256_cmple_epu32_mask(_mm256_sub_epi32(older, step), _mm256_set1_epi32(kBehind + 3)) == 0xFF) {
      const float* window = from + k - w - 1 - kBehind;
      const __m256 early = _mm256_loadu_ps(window), late = _mm256_loadu_ps(window + 8);
      second = _mm256_permutex2var_ps(early, older, late);
      first = _mm256_permutex2var_ps(early, _mm256_add_epi32(older, oneBack), late);
    } else {
      const __m256i back = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(k), step), whole);
      first = _mm256_i32gather_ps(from, back, 4);
      second = _mm256_i32gather_ps(from, _mm256_sub_epi32(back, oneBack), 4);
    }
    const __m512d s0 = widenToDouble(first), s1 = widenToDouble(second);
    const __m512d xd = widenToDouble(x);
    const __m512d tap = _mm512_add_pd(s0, _mm512_mul_pd(_mm512_sub_pd(s1, s0), fr));
    const __m256 y = narrowToFloat(_mm512_fmadd_pd(xd, dryV, _mm512_mul_pd(wetV, tap)));
    _mm256_storeu_ps(at + k, narrowToFloat(_mm512_fmadd_pd(feedbackV, widenToDouble(y), xd)));
    _mm256_storeu_ps(out + k, y);
  }
  return runSweptAvx2(at, from, v, sw, in, out, k, n);
}

}  // namespace lanterns
