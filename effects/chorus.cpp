// Up to six swept delay voices per channel, each feeding part of its output back into its line.
#include "effects/chorus.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <immintrin.h>

#include "effects/chorus_runs.h"
#include "engine/device_types.h"
#include "engine/fast_trig.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(Chorus::kColumns == kColumnLayout[kChorus][0] && kColumnLayout[kChorus][1] == 0);
// The longest delay, 2 x base + 1 frames, stays inside a line.
static_assert(2.0 * Chorus::kBaseFrames + 1.0 < Chorus::kLineFrames);

Chorus::Chorus(const DeviceChunk& chunk) : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {
  for (Line& line : lines_) line.samples.assign(kLineFrames, 0.0f);
}

void Chorus::tick() { stream_.consume(params_, kColumns); }

// A line's delay over `n` frames, as whole frames and fraction, two frames at a time. The delay is
// monotonic in the sine, so when the sine's two bounds give the same delay that is the delay the
// library's sine gives; only when they differ is the sine itself needed.
void Chorus::lineTaps(const Voice& v, const Sweep& sw, Taps& taps, int n) {
  const __m128d base = _mm_set1_pd(v.base);
  const __m128d sweep = _mm_set1_pd(v.sweep);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128 held = _mm_set1_ps(1.0f);
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    const __m128d atLo = _mm_add_pd(_mm_add_pd(base, _mm_mul_pd(sweep, _mm_loadu_pd(sw.lo + k))), one);
    const __m128d atHi = _mm_add_pd(_mm_add_pd(base, _mm_mul_pd(sweep, _mm_loadu_pd(sw.hi + k))), one);
    // max(1, d) is heldDelay(d): d < 1 gives 1.
    const __m128 dLo = _mm_max_ps(held, _mm_cvtpd_ps(atLo));
    const __m128 dHi = _mm_max_ps(held, _mm_cvtpd_ps(atHi));
    if ((_mm_movemask_ps(_mm_cmpneq_ps(dLo, dHi)) & 3) != 0) {
      tapsAt(v, sw, taps, k);
      tapsAt(v, sw, taps, k + 1);
      continue;
    }
    // 1 <= d, so truncation is the floor.
    const __m128i whole = _mm_cvttps_epi32(dLo);
    const __m128d fr = _mm_sub_pd(_mm_cvtps_pd(dLo), _mm_cvtepi32_pd(whole));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(taps.whole + k), whole);
    _mm_storel_pi(reinterpret_cast<__m64*>(taps.fraction + k), _mm_cvtpd_ps(fr));
  }
  for (; k < n; ++k) tapsAt(v, sw, taps, k);
}

void Chorus::tapsAt(const Voice& v, const Sweep& sw, Taps& taps, int k) {
  float d = delayFor(v, sw.lo[k]);
  if (d != delayFor(v, sw.hi[k])) d = delayFor(v, sinD(sw.args[k]));
  const int whole = static_cast<int>(std::floor(d));
  taps.whole[k] = whole;
  taps.fraction[k] = f32(static_cast<double>(d) - whole);
}

// One line over a stretch whose taps read as `read` says (see sweptRead), taps found on the way.
void Chorus::renderSwept(Line& line, const Voice& v, const Sweep& sw, SweptRead read, const float* in, float* out,
                         int n) {
  float* at = line.samples.data() + line.write;
  const float* from = at + read.shift;
  const int chunk = read.chunk;
  // The eight-lane run fuses its multiply-adds; without fused ones the four-lane run takes over.
  using Run = int (*)(float*, const float*, const Voice&, const Sweep&, const float*, float*, int, int);
  static const Run run = pickForIsa<Run>(runSweptNone, runSweptAvx2,
                                         fusedMultiplyAddActive() ? runSweptAvx512 : runSweptAvx2);
  for (int start = 0; start < n; start += chunk) {
    const int end = std::min(n, start + chunk);
    int k = run(at, from, v, sw, in, out, start, end);
    for (; k < end; ++k) {
      tapsAt(v, sw, scratch_.taps, k);
      const float x = in[2 * k];
      const double fr = scratch_.taps.fraction[k];
      const float* back = from + k - scratch_.taps.whole[k];
      out[k] = voiceFrame(v.dry, v.wet, v.feedback, x, back[0], back[-1], fr, &at[k]);
    }
  }
  line.write += n;
}

// One line over `n` frames of its channel (every second float of `in`), its outputs into `out`.
void Chorus::renderLine(Line& line, const Voice& v, const Taps& taps, const float* in, float* out, int n) {
  float* samples = line.samples.data();
  int write = line.write;
  // Most stretches neither write past the line's end nor read back across its start: then the
  // positions need no wrapping.
  int longest = 0;
  bool independent = true;  // every frame reads from before the stretch's first write
  for (int k = 0; k < n; ++k) {
    longest = std::max(longest, taps.whole[k]);
    independent &= taps.whole[k] > k;
  }
  if (write > longest && write + n < kLineFrames) {
    float* at = samples + write;
    if (independent && wideVectorsActive()) {
      runIndependentAvx2(at, taps.whole, taps.fraction, v.dry, v.wet, v.feedback, in, out, n);
      line.write = write + n;
      return;
    }
    for (int k = 0; k < n; ++k) {
      const float x = in[2 * k];
      const double fr = taps.fraction[k];
      const float* back = at + k - taps.whole[k];
      out[k] = voiceFrame(v.dry, v.wet, v.feedback, x, back[0], back[-1], fr, &at[k]);
    }
    line.write = write + n;
    return;
  }
  for (int k = 0; k < n; ++k) {
    const float x = in[2 * k];
    const double fr = taps.fraction[k];
    // The samples whole and whole + 1 frames back; 1 <= whole < kLineFrames - 1, so one wrap
    // is enough.
    int back = write - taps.whole[k];
    if (back < 0) back += kLineFrames;
    const double s0 = samples[back];
    const double s1 = samples[back == 0 ? kLineFrames - 1 : back - 1];
    out[k] = voiceFrame(v.dry, v.wet, v.feedback, x, s0, s1, fr, &samples[write]);
    if (++write == kLineFrames) write = 0;
  }
  line.write = write;
}

// The sweep of a channel's line whose phase is `phase`, made on first use in the stretch. Both
// channels' phases move alike, so the right channel usually reuses the left one's arguments: the
// left adds an offset of 0.0, which leaves its phases (never -0.0) as they are.
int Chorus::sweepFor(int ch, double phase, double inc, double offset, int n) {
  Scratch& scratch = scratch_;
  const auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
  int s = 0;
  while (s < scratch.sweeps[ch] && !same(scratch.startPhase[ch][s], phase)) ++s;
  if (s < scratch.sweeps[ch]) return s;
  Sweep& sw = scratch.sweep[ch][s];
  scratch.startPhase[ch][s] = phase;
  int left = 0;
  while (ch == 1 && left < scratch.sweeps[0] && !same(scratch.startPhase[0][left], phase)) ++left;
  if (ch == 1 && left < scratch.sweeps[0]) {
    const double* phases = scratch.sweep[0][left].args;
    for (int k = 0; k < n; ++k) sw.args[k] = phases[k] + offset;
    scratch.endPhase[ch][s] = scratch.endPhase[0][left];
  } else {
    scratch.endPhase[ch][s] = sweepArguments(phase, inc, ch == 1 ? offset : 0.0, sw.args, n);
  }
  // The batch runs eight arguments at a time; a few copies of the last one spare it the slow tail.
  const int padded = std::min((n + 7) / 8 * 8, kStretch);
  std::fill(sw.args + n, sw.args + padded, sw.args[n - 1]);
  sinBracketBatch(sw.args, sw.lo, sw.hi, padded);
  sw.bounded = false;
  ++scratch.sweeps[ch];
  return s;
}

// The voices' outputs summed in voice order. A float sum of two floats rounded once equals the
// single-precision sum, so four frames go at once.
void Chorus::sumVoices(const float (*out)[kStretch], int voices, float* sum, int n) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128 total = _mm_setzero_ps();
    for (int j = 0; j < voices; ++j) total = _mm_add_ps(total, _mm_loadu_ps(out[j] + k));
    _mm_storeu_ps(sum + k, total);
  }
  for (; k < n; ++k) {
    float total = 0.0f;
    for (int j = 0; j < voices; ++j) total = f32(static_cast<double>(total) + out[j][k]);
    sum[k] = total;
  }
}

void Chorus::interleave(const float* left, const float* right, float* block, int n) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 l = _mm_loadu_ps(left + k), r = _mm_loadu_ps(right + k);
    _mm_storeu_ps(block + 2 * k, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(block + 2 * k + 4, _mm_unpackhi_ps(l, r));
  }
  for (; k < n; ++k) {
    block[2 * k] = left[k];
    block[2 * k + 1] = right[k];
  }
}

bool Chorus::render(float* buffer, int frames, float) {
  const double dry = f32(params_[kDryColumn] / 255.0);
  const double wet = f32(params_[kWetColumn] / 255.0);
  const double base = f32(params_[kBaseDelayColumn] / 255.0);
  const double depth = f32(params_[kDepthColumn] / 255.0);
  const double feedback = f32(params_[kFeedbackColumn] / 255.0);
  const double inc = f32(static_cast<double>(f32(params_[kRateColumn] / 255.0)) / 44100.0 * 10.0);
  // Byte 0 gives a small negative offset: the byte less one, in integers.
  const double offset = f32((params_[kRightPhaseColumn] - 1) / 255.0 * 3.14 * 0.5);
  const int voices = voicesFor(params_[kVoicesColumn]);

  Voice voice[kMaxVoices];
  for (int j = 0; j < voices; ++j) {
    // Each voice 0.01 of the base range (141.12 frames) shorter than the one before.
    voice[j].base = f32((base - j / 100.0) * kBaseFrames);
    voice[j].sweep = f32(voice[j].base * depth);
    voice[j].dry = dry;
    voice[j].wet = wet;
    voice[j].feedback = feedback;
  }
  if (voices == 0) {
    std::fill_n(buffer, 2 * frames, 0.0f);
    return true;
  }

  // Each line runs on its own over a stretch of frames; the voices' outputs are then summed per
  // sample in voice order. Lines whose phases are equal share one sweep.
  Scratch& scratch = scratch_;
  const bool vectors = wideVectorsActive();
  for (int start = 0; start < frames; start += kStretch) {
    const int n = std::min(kStretch, frames - start);
    float* block = buffer + 2 * start;
    for (int ch = 0; ch < 2; ++ch) {
      scratch.sweeps[ch] = 0;
      for (int j = 0; j < voices; ++j) {
        Line& line = lines_[2 * j + ch];
        const int s = sweepFor(ch, line.phase, inc, offset, n);
        Sweep& sw = scratch.sweep[ch][s];
        const std::optional<SweptRead> read = vectors ? sweptRead(line, voice[j], sw, n) : std::nullopt;
        if (read) {
          renderSwept(line, voice[j], sw, *read, block + ch, scratch.out[j], n);
        } else {
          lineTaps(voice[j], sw, scratch.taps, n);
          renderLine(line, voice[j], scratch.taps, block + ch, scratch.out[j], n);
        }
        line.phase = scratch.endPhase[ch][s];
      }
      sumVoices(scratch.out, voices, scratch.sum[ch], n);
    }
    interleave(scratch.sum[0], scratch.sum[1], block, n);
  }
  return true;
}

std::unique_ptr<Device> makeChorus(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<Chorus>(chunk);
}

}  // namespace lanterns
