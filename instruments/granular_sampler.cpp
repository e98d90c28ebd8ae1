// Granular synthesis over one bank sample: grain starts, loop modes, envelopes and note toggling.
#include "instruments/granular_sampler.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/fast_trig.h"
#include "engine/maths.h"

namespace lanterns {

namespace {

uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// floor(x) as a 64-bit integer, by truncation and a step down for negative fractions (no libm
// call per grain); positions beyond 2^62, which no sample reaches, read as far away.
int64_t floorToInt64(float x) {
  const double d = x;
  if (!(d > -4.6e18 && d < 4.6e18)) return INT64_MIN / 2;
  const int64_t t = static_cast<int64_t>(d);
  return static_cast<double>(t) > d ? t - 1 : t;
}

}  // namespace

uint32_t grainSegmentFrames(uint8_t c) {
  const float p = powF(f32(c / 255.0), 4.0f);
  return static_cast<uint32_t>(rintToInt32(static_cast<double>(p) * 440999.0 + 1.0));
}

float grainPitchRatio(const float pitch[255], int note, int rootKey) {
  const int k = (note & 15) + 12 * ((note >> 4) + 5) - rootKey;
  int index = 16 * (k / 12) + k % 12;
  if (index < 0) index = 0;
  if (index > 254) index = 254;
  return f32(static_cast<double>(pitch[index]) / pitch[0x41]);
}

void GrainParams::set(const uint8_t* c, uint32_t sampleCount) {
  interval = static_cast<uint32_t>(rintToInt32(c[0] / 255.0 * 88199.0 + 1.0));
  // N - 3 wraps as an unsigned value for samples shorter than three.
  const uint32_t span = sampleCount - 3u;
  position = static_cast<uint32_t>(rintToInt64(c[1] / 255.0 * static_cast<double>(span) + 1.0));
  positionSpread = f32(c[2] / 255.0 * 44100.0);
  amplitude = f32(c[3] / 255.0);
  amplitudeSpread = f32(c[4] / 255.0);
  stereoSpread = f32(c[5] / 255.0);
  pitchSpread = f32(c[6] / 255.0 * 0.1);
  grainEnvelope = {grainSegmentFrames(c[7]), grainSegmentFrames(c[8]), f32(c[9] / 255.0),
                   grainSegmentFrames(c[10]), grainSegmentFrames(c[11])};
  voiceEnvelope = {grainSegmentFrames(c[12]), grainSegmentFrames(c[13]), f32(c[14] / 255.0),
                   grainSegmentFrames(c[15]), grainSegmentFrames(c[16])};
}

void advanceGrain(Grain& g, const GrainLoop& loop) {
  g.position = f32(static_cast<double>(g.position) + static_cast<double>(g.step) * g.direction);
  const int64_t p = floorToInt64(g.position);
  // Loop points compare unsigned with the 32-bit integer position.
  const uint32_t pu = static_cast<uint32_t>(static_cast<uint64_t>(p));
  switch (loop.mode) {
    case 1:
      if (pu <= loop.start && g.direction == -1) {
        g.position = static_cast<float>(loop.end);
      } else if (pu >= loop.end) {
        g.position = static_cast<float>(loop.start);
      }
      break;
    case 2:
      if (pu <= loop.start) {
        g.position = static_cast<float>(loop.start);
        g.direction = 1;
      } else if (pu >= loop.end) {
        g.position = static_cast<float>(loop.end);
        g.direction = -1;
      }
      break;
    default:
      if (p <= 0 || p >= static_cast<int64_t>(loop.count) - 1) g.active = false;
      break;
  }
}

GranularSampler::GranularSampler(const DeviceChunk& chunk, DeviceEnv& env)
    : lcg_(env.dsp.lcg), channels_(std::min(chunk.channels, kMaxChannels)) {
  const uint8_t* h = chunk.payload;
  loop_.mode = h[0] & 3;
  reversalDisabled_ = (h[0] & 4) != 0;
  rootKey_ = static_cast<int8_t>(h[1]);
  fileOffset_ = u32At(h + 2);
  loop_.start = u32At(h + 6);
  loop_.end = u32At(h + 10);

  const std::vector<std::string> paths = soundBankPaths(env.options.systemDir);
  if (sample_.readFirst(paths, fileOffset_) < 0 && env.options.warnings && !env.soundBankWarned) {
    // One line per song, however many samplers it holds.
    std::fprintf(stderr, "warning: no sound bank at %s or %s; granular sampler devices stay silent\n",
                 paths[0].c_str(), paths[1].c_str());
    env.soundBankWarned = true;
  }
  loop_.count = sample_.count();
  padded_.assign(sample_.stored() + 4, 0);
  for (size_t k = 0; k < sample_.stored(); ++k) padded_[k + 2] = sample_.at(static_cast<int64_t>(k));

  stream_ = ParamStream(h + kHeaderBytes, chunk.rows, kFixedColumns + channels_, kRecordBytes);
  fillPitchTable(pitch_);
}

void GranularSampler::noteOn(GranularVoice& voice, int note) {
  voice.age = 0;
  voice.countdown = 0;
  voice.finished = false;
  voice.pitchRatio = grainPitchRatio(pitch_, note, rootKey_);
}

void GranularSampler::release(GranularVoice& voice) const {
  const uint32_t start = params_.voiceEnvelope.releaseStart();
  if (voice.age < start) voice.age = start;
}

void GranularSampler::tick() {
  const uint8_t* rec = stream_.next();
  if (rec == nullptr) return;
  for (int j = 0; j < kFixedColumns; ++j) {
    if (rec[j] != kKeep) values_[j] = rec[j];
  }
  for (int j = 0; j < channels_ && j < kMaxChannels; ++j) {
    if (rec[kFixedColumns + j] != 0) notes_[j] = rec[kFixedColumns + j];
  }
  params_.set(values_, sample_.count());

  for (int j = 0; j < channels_; ++j) {
    GranularVoice* pair = &voices_[2 * j];
    const int note = notes_[j];
    if (note == 255) {
      // The note off stays current, so later rows repeat the release.
      for (int v = 0; v < 2; ++v) {
        if (!pair[v].finished) release(pair[v]);
      }
    } else if (note != 0) {
      const int t = toggles_[j];
      release(pair[t]);
      noteOn(pair[1 - t], note);
      notes_[j] = 0;
      toggles_[j] = static_cast<uint8_t>(1 - t);
    }
  }
}

void GranularSampler::startGrain(GranularVoice& voice) {
  voice.countdown = static_cast<int32_t>(params_.interval);
  Grain* g = nullptr;
  for (Grain& slot : voice.grains) {
    if (!slot.active) {
      g = &slot;
      break;
    }
  }
  if (g == nullptr) return;
  const GrainParams& p = params_;
  g->active = true;
  float pos = f32(static_cast<double>(lcg_.unitDraw()) * p.positionSpread + static_cast<double>(p.position) -
                  static_cast<double>(p.positionSpread) * 0.5);
  if (pos < 1.0f) pos = 1.0f;
  const float top = static_cast<float>(sample_.count());
  if (pos > top) pos = top;
  g->position = pos;
  g->direction = reversalDisabled_ ? 1 : ((lcg_.next() & 1) == 0 ? 1 : -1);
  float amp = f32(static_cast<double>(lcg_.unitDraw()) * p.amplitudeSpread + p.amplitude - p.amplitudeSpread);
  if (amp < 0.0f) amp = 0.0f;
  if (amp > 1.0f) amp = 1.0f;
  g->amplitude = amp;
  g->step = f32((static_cast<double>(lcg_.unitDraw()) - 0.5) * p.pitchSpread + voice.pitchRatio);
  g->pan = f32(static_cast<double>(lcg_.unitDraw()) * p.stereoSpread + 0.5 - 0.5 * p.stereoSpread);
  g->age = 0;
  g->leftWeight = std::sqrt(1.0 - g->pan);
  g->rightWeight = std::sqrt(static_cast<double>(g->pan));
}

namespace {

// An envelope at ages age .. age + n - 1, segment by segment, with the same expressions
// as SegmentEnvelope::value (a segment is only entered when the age lies inside it).
[[gnu::always_inline]] inline void envelopeFrames(const SegmentEnvelope& env, uint32_t age, int n, float* out) {
  const double l = env.sustain;
  const uint32_t decayStart = env.attack;
  const uint32_t holdStart = decayStart + env.decay;
  const uint32_t releaseStart = holdStart + env.hold;
  const uint32_t end = releaseStart + env.release;
  // The first frame at or past each boundary.
  const auto reach = [&](uint32_t boundary) {
    return boundary <= age ? 0 : static_cast<int>(std::min<uint32_t>(boundary - age, static_cast<uint32_t>(n)));
  };
  const int toDecay = reach(decayStart), toHold = reach(holdStart), toRelease = reach(releaseStart),
            toEnd = reach(end);
  int f = 0;
  for (; f < toDecay; ++f) out[f] = f32(static_cast<double>(age + static_cast<uint32_t>(f)) / env.attack);
  for (; f < toHold; ++f) {
    const uint32_t t = age + static_cast<uint32_t>(f) - decayStart;
    out[f] = f32(l + (1.0 - static_cast<double>(t) / env.decay) * (1.0 - l));
  }
  for (; f < toRelease; ++f) out[f] = env.sustain;
  for (; f < toEnd; ++f) {
    const uint32_t t = age + static_cast<uint32_t>(f) - releaseStart;
    out[f] = f32(l * (1.0 - static_cast<double>(t) / env.release));
  }
  for (; f < n; ++f) out[f] = 0.0f;
}

// What a voice's stretch adds to the buffer: both channels' sums at the gain and the voice's level.
[[gnu::always_inline]] inline void addFrames(const float* leftSum, const float* rightSum, const float* level,
                                             double gain, float* out, int n) {
  for (int f = 0; f < n; ++f) {
    out[2 * f] = f32(out[2 * f] + static_cast<double>(leftSum[f]) * gain * level[f]);
    out[2 * f + 1] = f32(out[2 * f + 1] + static_cast<double>(rightSum[f]) * gain * level[f]);
  }
}

// Wider copies of the same loops, one per instruction set; the build forbids contraction, so no
// product is fused.
struct StretchFns {
  void (*envelope)(const SegmentEnvelope&, uint32_t, int, float*);
  void (*add)(const float*, const float*, const float*, double, float*, int);
};

void envelopeSse2(const SegmentEnvelope& e, uint32_t age, int n, float* out) { envelopeFrames(e, age, n, out); }
void addSse2(const float* l, const float* r, const float* v, double g, float* out, int n) {
  addFrames(l, r, v, g, out, n);
}
[[gnu::target("avx2")]] void envelopeAvx2(const SegmentEnvelope& e, uint32_t age, int n, float* out) {
  envelopeFrames(e, age, n, out);
}
[[gnu::target("avx2")]] void addAvx2(const float* l, const float* r, const float* v, double g, float* out, int n) {
  addFrames(l, r, v, g, out, n);
}
[[gnu::target("avx512f,avx512dq,avx512vl")]] void envelopeAvx512(const SegmentEnvelope& e, uint32_t age, int n,
                                                                  float* out) {
  envelopeFrames(e, age, n, out);
}
[[gnu::target("avx512f,avx512dq,avx512vl")]] void addAvx512(const float* l, const float* r, const float* v, double g,
                                                             float* out, int n) {
  addFrames(l, r, v, g, out, n);
}

const StretchFns& stretchFns() {
  static const StretchFns fns = activeTrigIsa() == TrigIsa::kAvx512 ? StretchFns{envelopeAvx512, addAvx512}
                                : activeTrigIsa() == TrigIsa::kAvx2 ? StretchFns{envelopeAvx2, addAvx2}
                                                                    : StretchFns{envelopeSse2, addSse2};
  return fns;
}

void fillEnvelope(const SegmentEnvelope& env, uint32_t age, int n, float* out) { stretchFns().envelope(env, age, n, out); }

}  // namespace

// One grain over a short stretch, frame by frame.
inline void GranularSampler::renderGrainFrames(Grain& g, float* leftSum, float* rightSum, int n) {
  for (int f = 0; f < n && g.active; ++f) {
    const int64_t i = floorToInt64(g.position);
    const float a = f32(sample_.at(i) * static_cast<double>(g.amplitude) / 32766.0);
    const float b = f32(sample_.at(i + 1) * static_cast<double>(g.amplitude) / 32766.0);
    const float frac = f32(static_cast<double>(g.position) - static_cast<double>(i));
    const float v = f32(a + (static_cast<double>(b) - a) * frac);
    bool ended = false;
    const float e = params_.grainEnvelope.value(g.age, &ended);
    if (ended) g.active = false;
    g.age += 1;
    const double w = f32(static_cast<double>(e) * v);
    leftSum[f] = f32(leftSum[f] + g.leftWeight * w);
    rightSum[f] = f32(rightSum[f] + g.rightWeight * w);
    advanceGrain(g, loop_);
  }
}

// advanceGrain over up to m frames, recording each frame's position, its floor and the two sample
// values there; returns the frames the grain sounds. Adding the signed step in single precision
// rounds as the double sum does (a sum of two floats), and the floor after a step is the next
// frame's floor unless a loop point moved the grain.
int GranularSampler::walkGrainFrames(Grain& g, int m, float* pos, double* base, float* sampleA,
                                     float* sampleB) const {
  const int16_t* s = padded_.data();
  const int64_t top = static_cast<int64_t>(padded_.size()) - 4;  // samples held
  const float forward = g.step;
  const float backward = -g.step;
  const GrainLoop& loop = loop_;
  float p = g.position;
  int64_t i = floorToInt64(p);
  int direction = g.direction;
  for (int f = 0; f < m; ++f) {
    pos[f] = p;
    base[f] = static_cast<double>(i);
    // Frames i and i + 1 of the sample between its silent pads: reads outside it give 0.
    const int64_t k = std::clamp<int64_t>(i, -2, top) + 2;
    sampleA[f] = s[k];
    sampleB[f] = s[k + 1];
    p = p + (direction == 1 ? forward : backward);
    i = floorToInt64(p);
    // Loop points compare unsigned with the 32-bit integer position.
    const uint32_t pu = static_cast<uint32_t>(static_cast<uint64_t>(i));
    switch (loop.mode) {
      case 1:
        if (pu <= loop.start && direction == -1) {
          p = static_cast<float>(loop.end);
          i = floorToInt64(p);
        } else if (pu >= loop.end) {
          p = static_cast<float>(loop.start);
          i = floorToInt64(p);
        }
        break;
      case 2:
        if (pu <= loop.start) {
          p = static_cast<float>(loop.start);
          i = floorToInt64(p);
          direction = 1;
        } else if (pu >= loop.end) {
          p = static_cast<float>(loop.end);
          i = floorToInt64(p);
          direction = -1;
        }
        break;
      default:
        if (i <= 0 || i >= static_cast<int64_t>(loop.count) - 1) {
          g.active = false;
          m = f + 1;
        }
        break;
    }
  }
  g.position = p;
  g.direction = static_cast<int8_t>(direction);
  return m;
}

namespace {

// The loop points as the straight walk tests them, on 32-bit floors.
struct LoopTest {
  int mode;
  int direction;
  uint32_t start, end;
  int32_t last;  // count - 1, capped where no floor of the walk reaches
};

// Whether a floor meets a loop point (or an end of a one-shot sample), lane by lane. Unsigned
// comparisons by flipping the sign bits.
[[gnu::target("avx2")]] inline __m256i meetsLoop(__m256i i, const LoopTest& t) {
  const __m256i flip = _mm256_set1_epi32(INT32_MIN);
  const __m256i u = _mm256_xor_si256(i, flip);
  const __m256i startU = _mm256_set1_epi32(static_cast<int32_t>(t.start ^ 0x80000000u));
  const __m256i endU = _mm256_set1_epi32(static_cast<int32_t>(t.end ^ 0x80000000u));
  const __m256i atOrBelowStart = _mm256_xor_si256(_mm256_cmpgt_epi32(u, startU), _mm256_set1_epi32(-1));
  const __m256i atOrPastEnd = _mm256_xor_si256(_mm256_cmpgt_epi32(endU, u), _mm256_set1_epi32(-1));
  switch (t.mode) {
    case 1: return t.direction == -1 ? _mm256_or_si256(atOrBelowStart, atOrPastEnd) : atOrPastEnd;
    case 2: return _mm256_or_si256(atOrBelowStart, atOrPastEnd);
    default: {
      const __m256i atOrBelowZero = _mm256_cmpgt_epi32(_mm256_set1_epi32(1), i);
      const __m256i atOrPastLast = _mm256_cmpgt_epi32(i, _mm256_set1_epi32(t.last - 1));
      return _mm256_or_si256(atOrBelowZero, atOrPastLast);
    }
  }
}

// Up to n frames of a walk that meets no loop point: the positions one rounded step apart (the
// chain from frame to frame), then their floors, the test of each stepped position and the two
// sample values at each floor eight frames at a time. Returns the frames recorded, up to and
// including the one whose step meets a loop point (*met then set), or -1 when a position lies
// beyond 2^30, where the 32-bit floors do not reach.
[[gnu::target("avx2")]] int walkStraight(const int16_t* s, int top, const LoopTest& t, float p, float step, int n,
                                         float* pos, double* base, float* sampleA, float* sampleB, float* next,
                                         bool* met) {
  constexpr int kMax = GranularSampler::kStretch + 8;
  alignas(32) float stepped[kMax + 8];
  alignas(32) int32_t floors[kMax + 8];
  const int lanes = (n + 1 + 7) / 8 * 8;
  for (int j = 0; j < lanes; ++j) {
    stepped[j] = p;
    p = p + step;
  }
  const __m256 limit = _mm256_set1_ps(1073741824.0f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  int first = n + 1;  // the first stepped position (1 .. n) that meets a loop point, else n + 1
  for (int j = 0; j < lanes; j += 8) {
    const __m256 v = _mm256_load_ps(stepped + j);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(v, magnitude), limit, _CMP_NLT_UQ)) != 0) return -1;
    const __m256i i = _mm256_cvttps_epi32(_mm256_floor_ps(v));
    _mm256_store_si256(reinterpret_cast<__m256i*>(floors + j), i);
    if (first > n) {
      // Position 0 was tested before this walk began.
      int hits = _mm256_movemask_ps(_mm256_castsi256_ps(meetsLoop(i, t)));
      if (j == 0) hits &= ~1;
      if (hits != 0) first = std::min(n + 1, j + __builtin_ctz(static_cast<unsigned>(hits)));
    }
  }
  const int frames = std::min(first, n);
  const __m256i low = _mm256_set1_epi32(-2);
  const __m256i high = _mm256_set1_epi32(top);
  const __m256i two = _mm256_set1_epi32(2);
  int j = 0;
  for (; j + 8 <= frames; j += 8) {
    const __m256i i = _mm256_load_si256(reinterpret_cast<const __m256i*>(floors + j));
    _mm256_storeu_ps(pos + j, _mm256_load_ps(stepped + j));
    _mm256_storeu_pd(base + j, _mm256_cvtepi32_pd(_mm256_castsi256_si128(i)));
    _mm256_storeu_pd(base + j + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(i, 1)));
    // Frames i and i + 1 of the sample between its silent pads, read as one 32-bit pair.
    const __m256i k = _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(i, low), high), two);
    const __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), k, 2);
    const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
    const __m256i b = _mm256_srai_epi32(pair, 16);
    _mm256_storeu_ps(sampleA + j, _mm256_cvtepi32_ps(a));
    _mm256_storeu_ps(sampleB + j, _mm256_cvtepi32_ps(b));
  }
  for (; j < frames; ++j) {
    const int32_t i = floors[j];
    pos[j] = stepped[j];
    base[j] = i;
    const int k = std::clamp(i, -2, top) + 2;
    sampleA[j] = s[k];
    sampleB[j] = s[k + 1];
  }
  *met = first <= n;
  *next = stepped[frames];
  return frames;
}

bool wideWalk() {
  static const bool wide = activeTrigIsa() != TrigIsa::kSse2;
  return wide;
}

}  // namespace

// The walk in straight stretches between loop points where the instruction set allows; a loop
// point is then met as walkGrainFrames meets it.
int GranularSampler::walkGrain(Grain& g, int m, float* pos, double* base, float* sampleA, float* sampleB) const {
  const int64_t top = static_cast<int64_t>(padded_.size()) - 4;
  if (!wideWalk() || top > INT32_MAX - 8) return walkGrainFrames(g, m, pos, base, sampleA, sampleB);
  const GrainLoop& loop = loop_;
  const int64_t last = static_cast<int64_t>(loop.count) - 1;
  float p = g.position;
  int direction = g.direction;
  int f = 0;
  while (f < m) {
    const LoopTest t{loop.mode, direction, loop.start, loop.end,
                     static_cast<int32_t>(std::min<int64_t>(last, INT32_MAX))};
    float next = 0.0f;
    bool met = false;
    const int k = walkStraight(padded_.data(), static_cast<int>(top), t, p, direction == 1 ? g.step : -g.step, m - f,
                               pos + f, base + f, sampleA + f, sampleB + f, &next, &met);
    if (k < 0) {
      g.position = p;
      g.direction = static_cast<int8_t>(direction);
      return f + walkGrainFrames(g, m - f, pos + f, base + f, sampleA + f, sampleB + f);
    }
    f += k;
    p = next;
    if (!met) break;
    const int64_t i = floorToInt64(p);
    const uint32_t pu = static_cast<uint32_t>(static_cast<uint64_t>(i));
    switch (loop.mode) {
      case 1:
        if (pu <= loop.start && direction == -1) {
          p = static_cast<float>(loop.end);
        } else if (pu >= loop.end) {
          p = static_cast<float>(loop.start);
        }
        break;
      case 2:
        if (pu <= loop.start) {
          p = static_cast<float>(loop.start);
          direction = 1;
        } else if (pu >= loop.end) {
          p = static_cast<float>(loop.end);
          direction = -1;
        }
        break;
      default:
        g.active = false;
        m = f;
        break;
    }
  }
  g.position = p;
  g.direction = static_cast<int8_t>(direction);
  return m;
}

namespace {

// What one grain adds to the frames of a stretch, from each frame's two sample values, position,
// floor and envelope. No value is carried from frame to frame, so the loop runs lane by lane on
// vector units; each step is the same double expression rounded at the same places.
struct GrainFrames {
  const float* sampleA;  // the sample at floor(position)
  const float* sampleB;  // and the one after it
  const float* pos;
  const double* base;    // floor(position)
  const float* env;
  double amplitude, leftWeight, rightWeight;
};

[[gnu::always_inline]] inline void weighFrames(const GrainFrames& in, float* leftSum, float* rightSum, int n) {
  for (int f = 0; f < n; ++f) {
    const float a = f32(in.sampleA[f] * in.amplitude / 32766.0);
    const float b = f32(in.sampleB[f] * in.amplitude / 32766.0);
    const float frac = f32(static_cast<double>(in.pos[f]) - in.base[f]);
    const float v = f32(a + (static_cast<double>(b) - a) * frac);
    const double w = f32(static_cast<double>(in.env[f]) * v);
    leftSum[f] = f32(leftSum[f] + in.leftWeight * w);
    rightSum[f] = f32(rightSum[f] + in.rightWeight * w);
  }
}

void weighSse2(const GrainFrames& in, float* l, float* r, int n) { weighFrames(in, l, r, n); }
// Wider copies of the same loop; the build forbids contraction, so no product is fused.
[[gnu::target("avx2")]] void weighAvx2(const GrainFrames& in, float* l, float* r, int n) {
  weighFrames(in, l, r, n);
}
[[gnu::target("avx512f,avx512dq,avx512vl")]] void weighAvx512(const GrainFrames& in, float* l, float* r, int n) {
  weighFrames(in, l, r, n);
}

using WeighFn = void (*)(const GrainFrames&, float*, float*, int);
WeighFn weighForIsa() {
  switch (activeTrigIsa()) {
    case TrigIsa::kAvx512: return weighAvx512;
    case TrigIsa::kAvx2: return weighAvx2;
    default: return weighSse2;
  }
}

}  // namespace

// One grain's share of the frames [0, n) of a stretch, added to the per-frame sums in the order
// the caller visits the grains; stops where the grain ends. The walk along the sample is a chain
// from frame to frame, so it runs first and alone; what each frame then reads and weighs depends
// only on that frame's position and age.
void GranularSampler::renderGrain(Grain& g, float* leftSum, float* rightSum, int n) {
  // Frames until the envelope has ended, counting the frame where it ends.
  const uint32_t life = params_.grainEnvelope.releaseStart() + params_.grainEnvelope.release;
  const uint32_t left = g.age >= life ? 1u : life - g.age + 1u;
  const bool envelopeEnds = left <= static_cast<uint32_t>(n);
  int m = envelopeEnds ? static_cast<int>(left) : n;

  float pos[kStretch];
  double base[kStretch];
  float sampleA[kStretch];
  float sampleB[kStretch];
  float env[kStretch];
  m = walkGrain(g, m, pos, base, sampleA, sampleB);
  fillEnvelope(params_.grainEnvelope, g.age, m, env);
  g.age += static_cast<uint32_t>(m);
  if (envelopeEnds && m == static_cast<int>(left)) g.active = false;

  static const WeighFn weigh = weighForIsa();
  weigh(GrainFrames{sampleA, sampleB, pos, base, env, g.amplitude, g.leftWeight, g.rightWeight}, leftSum,
        rightSum, m);
}

// Grains are independent until they are summed, so the frames between two grain starts render
// grain by grain into per-frame sums; each frame still sums its grains in slot order. A stretch
// also ends after the frame where the voice envelope runs out, which silences every grain.
void GranularSampler::renderVoice(GranularVoice& voice, float* buffer, int frames, float gain) {
  if (voice.finished) return;
  float leftSum[kStretch];
  float rightSum[kStretch];
  float level[kStretch];
  int f0 = 0;
  while (f0 < frames) {
    if (voice.countdown == 0) startGrain(voice);
    int n = std::min(frames - f0, kStretch);
    if (voice.countdown > 0 && voice.countdown < n) n = voice.countdown;
    const SegmentEnvelope& env = params_.voiceEnvelope;
    const uint32_t end = env.releaseStart() + env.release;
    const bool voiceEnded = voice.age >= end || end - voice.age < static_cast<uint32_t>(n);
    if (voiceEnded) n = voice.age >= end ? 1 : static_cast<int>(end - voice.age) + 1;
    fillEnvelope(env, voice.age, n, level);
    std::fill(leftSum, leftSum + n, 0.0f);
    std::fill(rightSum, rightSum + n, 0.0f);
    // Stretches of a few frames (a grain start every few frames) do not repay the arrays.
    if (n < kShortStretch) {
      for (Grain& g : voice.grains) {
        if (g.active) renderGrainFrames(g, leftSum, rightSum, n);
      }
    } else {
      for (Grain& g : voice.grains) {
        if (g.active) renderGrain(g, leftSum, rightSum, n);
      }
    }
    if (voiceEnded) {
      voice.finished = true;
      for (Grain& g : voice.grains) g.active = false;
    }
    stretchFns().add(leftSum, rightSum, level, gain, buffer + 2 * f0, n);
    voice.age += static_cast<uint32_t>(n);
    voice.countdown -= n;
    f0 += n;
  }
}

bool GranularSampler::render(float* buffer, int frames, float gain) {
  for (int i = 0; i < 2 * frames; ++i) buffer[i] = 0.0f;
  if (!sample_.loaded()) return false;
  for (int v = 0; v < 2 * channels_; ++v) renderVoice(voices_[v], buffer, frames, gain);
  return channels_ > 0;
}

std::unique_ptr<Device> makeGranularSampler(const DeviceChunk& chunk, DeviceEnv& env) {
  return std::make_unique<GranularSampler>(chunk, env);
}

}  // namespace lanterns
