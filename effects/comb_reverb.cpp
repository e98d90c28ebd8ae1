// Eight feedback combs shared by both channels, each stepped by the left and then the right sample.
#include "effects/comb_reverb.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "engine/device_types.h"
#include "engine/simd.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(CombReverb::kColumns == kColumnLayout[kCombReverb][0] && kColumnLayout[kCombReverb][1] == 0);

CombReverb::CombReverb(const DeviceChunk& chunk)
    : stream_(chunk.payload, chunk.rows, kColumns, kColumns),
      lines_(lineStart(kCombs), 0.0f) {}

void CombReverb::tick() { stream_.consume(params_, kColumns); }

bool CombReverb::isQuietNan(float x) {
  return (std::bit_cast<uint32_t>(x) & 0x7FC00000u) == 0x7FC00000u;
}

// Input plus feedback times the delayed sample goes into the line; the output crossfades between
// the input and the delayed sample.
float CombReverb::stepAt(float* slot, float x) const {
  const double xin = f32(static_cast<double>(x) + kTiny);
  const double b = *slot;
  const float y = f32(static_cast<double>(f32((1.0 - blend_) * xin + blend_ * b)) + kTiny);
  *slot = f32(feedback_ * b + xin);
  *slot = f32(static_cast<double>(*slot) + kTiny);
  return y;
}

float CombReverb::step(int k, float x) {
  const float y = stepAt(&lines_[lineStart(k) + position_[k]], x);
  if (++position_[k] == kCombLength[k]) position_[k] = 0;
  return y;
}

namespace {

// What every frame of a straight run needs: the lines' slots of its first frame and the levels.
struct CombRun {
  float* at[CombReverb::kCombs];
  double dry, wet, blend, feedback;
};

// Two frames at a time, one sample per lane: within a run no step reads a slot that another step
// of the run writes, and every lane does the double arithmetic of stepAt and of the output,
// rounded at the same places. Sums of a float and the tiny offset, and of two floats, round in
// single precision as the double sum rounded once does. Returns the frames done.
LANTERNS_AVX2 int combPairs(float* buffer, int frames, const CombRun& run) {
  const __m256d vKeep = _mm256_set1_pd(1.0 - run.blend);
  const __m256d vBlend = _mm256_set1_pd(run.blend);
  const __m256d vFeedback = _mm256_set1_pd(run.feedback);
  const __m256d vDry = _mm256_set1_pd(run.dry);
  const __m256d vWet = _mm256_set1_pd(run.wet);
  const __m128 vTiny = _mm_set1_ps(kTiny);
  const __m128i quietNan = _mm_set1_epi32(0x7FC00000);
  int j = 0;
  for (; j + 2 <= frames; j += 2) {
    float* frame = buffer + 2 * j;
    __m128 x = _mm_loadu_ps(frame);
    // Quiet NaNs read as 0.
    const __m128i nan = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(x), quietNan), quietNan);
    x = _mm_andnot_ps(_mm_castsi128_ps(nan), x);
    const __m256d xin = _mm256_cvtps_pd(_mm_add_ps(x, vTiny));
    __m128 sum = _mm_setzero_ps();
    for (int k = 0; k < CombReverb::kCombs; ++k) {
      float* slot = run.at[k] + 2 * j;
      const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(slot));
      const __m128 y = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(vKeep, xin), _mm256_mul_pd(vBlend, b)));
      sum = _mm_add_ps(sum, _mm_add_ps(y, vTiny));
      const __m128 fed = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(vFeedback, b), xin));
      _mm_storeu_ps(slot, _mm_add_ps(fed, vTiny));
    }
    const __m256d wetSum = _mm256_mul_pd(vWet, _mm256_cvtps_pd(_mm_add_ps(sum, vTiny)));
    _mm_storeu_ps(frame, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(vDry, _mm256_cvtps_pd(x)), wetSum)));
  }
  return j;
}

}  // namespace

bool CombReverb::render(float* buffer, int frames, float) {
  const double dry = f32(params_[kDryColumn] / 255.0);
  const double wet = f32(params_[kWetColumn] / 255.0);
  // Room size 0 still leaves a feedback of 0.73.
  feedback_ = f32(params_[kRoomSizeColumn] / 255.0 * 0.25 + static_cast<double>(0.73f));
  blend_ = f32(params_[kBlendColumn] / 255.0);
  auto output = [&](float& left, float& right, float sumL, float sumR) {
    left = f32(dry * left + wet * f32(static_cast<double>(sumL) + kTiny));
    right = f32(dry * right + wet * f32(static_cast<double>(sumR) + kTiny));
  };
  for (int i = 0; i < frames;) {
    // Each frame moves every comb by two places. In a run of frames that ends before any comb
    // wraps, the combs move straight on; a frame whose two steps straddle a wrap goes alone.
    int run = frames - i;
    for (int k = 0; k < kCombs; ++k) run = std::min(run, (kCombLength[k] - position_[k]) / 2);
    if (run == 0) {
      float& left = buffer[2 * i];
      float& right = buffer[2 * i + 1];
      if (isQuietNan(left)) left = 0.0f;
      if (isQuietNan(right)) right = 0.0f;
      float sumL = 0.0f;
      float sumR = 0.0f;
      for (int k = 0; k < kCombs; ++k) {
        sumL = f32(static_cast<double>(sumL) + step(k, left));
        sumR = f32(static_cast<double>(sumR) + step(k, right));
      }
      output(left, right, sumL, sumR);
      ++i;
      continue;
    }
    float* at[kCombs];
    for (int k = 0; k < kCombs; ++k) at[k] = &lines_[lineStart(k) + position_[k]];
    int done = 0;
    if (wideVectorsActive()) {
      CombRun straight{{}, dry, wet, blend_, feedback_};
      std::copy_n(at, kCombs, straight.at);
      done = combPairs(buffer + 2 * i, run, straight);
    }
    for (int j = done; j < run; ++j) {
      float& left = buffer[2 * (i + j)];
      float& right = buffer[2 * (i + j) + 1];
      if (isQuietNan(left)) left = 0.0f;
      if (isQuietNan(right)) right = 0.0f;
      float sumL = 0.0f;
      float sumR = 0.0f;
      for (int k = 0; k < kCombs; ++k) {
        sumL = f32(static_cast<double>(sumL) + stepAt(at[k] + 2 * j, left));
        sumR = f32(static_cast<double>(sumR) + stepAt(at[k] + 2 * j + 1, right));
      }
      output(left, right, sumL, sumR);
    }
    for (int k = 0; k < kCombs; ++k) {
      position_[k] += 2 * run;
      if (position_[k] == kCombLength[k]) position_[k] = 0;
    }
    i += run;
  }
  return true;
}

std::unique_ptr<Device> makeCombReverb(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<CombReverb>(chunk);
}

}  // namespace lanterns
