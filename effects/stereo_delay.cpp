// Two independent feedback delays, one per channel, their lengths set in steps of 340 frames.
#include "effects/stereo_delay.h"

#include <immintrin.h>

#include <algorithm>

#include "engine/device_types.h"
#include "engine/simd.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(StereoDelay::kColumns == kColumnLayout[kStereoDelay][0] && kColumnLayout[kStereoDelay][1] == 0);
static_assert(254 * StereoDelay::kLengthStep <= StereoDelay::kLineFrames);

StereoDelay::StereoDelay(const DeviceChunk& chunk) : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {
  for (Lane& lane : lanes_) lane.line.assign(kLineFrames, 0.0f);
}

void StereoDelay::tick() { stream_.consume(params_, kColumns); }

namespace {

constexpr int kPrefetchBytes = 1024;

// One step of a channel: the output and the line's new sample, each rounded where they are.
inline void delayStep(float& sample, float& slot, double dry, double wet, double feedback) {
  const double x = sample;
  const double d = slot;
  // The tiny offset on the line and on the output keeps the echoes out of the denormals.
  sample = f32(static_cast<double>(f32(dry * x + wet * d)) + kTiny);
  slot = f32(static_cast<double>(f32(x + feedback * d)) + kTiny);
}

// Four frames of both channels at once while neither line wraps: the steps of one frame do not
// depend on the frame before (a line is at least 340 frames long), so each lane does the double
// arithmetic of one sample. Adding the tiny offset to a float in double and rounding equals the
// single-precision sum.
LANTERNS_AVX2 int delayQuads(float* buffer, float* left, float* right, int frames, const double* dry,
                                       const double* wet, const double* feedback) {
  const __m256d vDry = _mm256_setr_pd(dry[0], dry[1], dry[0], dry[1]);
  const __m256d vWet = _mm256_setr_pd(wet[0], wet[1], wet[0], wet[1]);
  const __m256d vFeedback = _mm256_setr_pd(feedback[0], feedback[1], feedback[0], feedback[1]);
  const __m128 vTiny = _mm_set1_ps(kTiny);
  int k = 0;
  for (; k + 4 <= frames; k += 4) {
    float* frame = buffer + 2 * k;
    const __m128 l = _mm_loadu_ps(left + k);
    const __m128 r = _mm_loadu_ps(right + k);
    // Lanes in frame order, left and right alternating, as the buffer holds them.
    const __m128 lines[2] = {_mm_unpacklo_ps(l, r), _mm_unpackhi_ps(l, r)};
    __m128 next[2];
    for (int h = 0; h < 2; ++h) {
      const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(frame + 4 * h));
      const __m256d d = _mm256_cvtps_pd(lines[h]);
      const __m128 out = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(vDry, x), _mm256_mul_pd(vWet, d)));
      _mm_storeu_ps(frame + 4 * h, _mm_add_ps(out, vTiny));
      next[h] = _mm_add_ps(_mm256_cvtpd_ps(_mm256_add_pd(x, _mm256_mul_pd(vFeedback, d))), vTiny);
    }
    _mm_storeu_ps(left + k, _mm_shuffle_ps(next[0], next[1], _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(right + k, _mm_shuffle_ps(next[0], next[1], _MM_SHUFFLE(3, 1, 3, 1)));
  }
  return k;
}

}  // namespace

bool StereoDelay::render(float* buffer, int frames, float) {
  double dry[2], wet[2], feedback[2];
  int cycle[2];
  for (int c = 0; c < 2; ++c) {
    dry[c] = params_[kDryColumn + c] / 255.0;
    wet[c] = params_[kWetColumn + c] / 255.0;
    cycle[c] = cycleFor(params_[kLengthColumn + c]);
    feedback[c] = params_[kFeedbackColumn + c] / 255.0;
  }
  const bool wide = wideVectorsActive();
  // The channels share nothing; both move together through the stretches where neither wraps.
  for (int i = 0; i < frames;) {
    // Frames until a position reaches the end of its length; after a shorter length arrives, a
    // position past its end takes one step alone and wraps into the new range.
    int run = frames - i;
    for (int c = 0; c < 2; ++c) {
      const int position = lanes_[c].position;
      run = std::min(run, position < cycle[c] ? cycle[c] - position : 1);
    }
    float* left = lanes_[0].line.data() + lanes_[0].position;
    float* right = lanes_[1].line.data() + lanes_[1].position;
    float* block = buffer + 2 * i;
    const int quads = wide ? delayQuads(block, left, right, run, dry, wet, feedback) : 0;
    for (int k = quads; k < run; ++k) {
      delayStep(block[2 * k], left[k], dry[0], wet[0], feedback[0]);
      delayStep(block[2 * k + 1], right[k], dry[1], wet[1], feedback[1]);
    }
    for (int c = 0; c < 2; ++c) {
      Lane& lane = lanes_[c];
      lane.position += run;
      if (lane.position >= cycle[c]) lane.position %= cycle[c];
    }
    i += run;
  }
  // The next block reads the lines where this one stopped, after every other device has run:
  // fetching the start of that stretch now spares the wait for memory then.
  for (const Lane& lane : lanes_) {
    const char* at = reinterpret_cast<const char*>(lane.line.data() + lane.position);
    for (int b = 0; b < kPrefetchBytes; b += 64) _mm_prefetch(at + b, _MM_HINT_T1);
  }
  return true;
}

std::unique_ptr<Device> makeStereoDelay(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<StereoDelay>(chunk);
}

}  // namespace lanterns
