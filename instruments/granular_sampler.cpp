// Granular synthesis over one bank sample: grain starts, loop modes, envelopes and note toggling.
#include "instruments/granular_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "engine/maths.h"
#include "instruments/grain_floor.h"
#include "instruments/granular_frame_loops.h"

namespace lanterns {

namespace {

uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

uint32_t grainSegmentFrames(uint8_t c) {
  const float p = unitFourthPower(c);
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
  interval = static_cast<uint32_t>(rintToInt32(c[kIntervalColumn] / 255.0 * 88199.0 + 1.0));
  // N - 3 wraps as an unsigned value for samples shorter than three.
  const uint32_t span = sampleCount - 3u;
  position = static_cast<uint32_t>(rintToInt64(c[kPositionColumn] / 255.0 * static_cast<double>(span) + 1.0));
  positionSpread = f32(c[kPositionSpreadColumn] / 255.0 * 44100.0);
  amplitude = f32(c[kAmplitudeColumn] / 255.0);
  amplitudeSpread = f32(c[kAmplitudeSpreadColumn] / 255.0);
  stereoSpread = f32(c[kStereoSpreadColumn] / 255.0);
  pitchSpread = f32(c[kPitchSpreadColumn] / 255.0 * 0.1);
  const auto envelope = [c](int first) {
    return SegmentEnvelope{grainSegmentFrames(c[first]), grainSegmentFrames(c[first + 1]), f32(c[first + 2] / 255.0),
                           grainSegmentFrames(c[first + 3]), grainSegmentFrames(c[first + 4])};
  };
  grainEnvelope = envelope(kGrainEnvelopeColumn);
  voiceEnvelope = envelope(kVoiceEnvelopeColumn);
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
    : lcg_(&env.dsp.lcg), channels_(std::min(chunk.channels, kMaxChannels)) {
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
  float pos = f32(static_cast<double>(lcg_->unitDraw()) * p.positionSpread + static_cast<double>(p.position) -
                  static_cast<double>(p.positionSpread) * 0.5);
  if (pos < 1.0f) pos = 1.0f;
  const float top = static_cast<float>(sample_.count());
  if (pos > top) pos = top;
  g->position = pos;
  g->direction = reversalDisabled_ ? 1 : ((lcg_->next() & 1) == 0 ? 1 : -1);
  float amp = f32(static_cast<double>(lcg_->unitDraw()) * p.amplitudeSpread + p.amplitude - p.amplitudeSpread);
  if (amp < 0.0f) amp = 0.0f;
  if (amp > 1.0f) amp = 1.0f;
  g->amplitude = amp;
  g->step = f32((static_cast<double>(lcg_->unitDraw()) - 0.5) * p.pitchSpread + voice.pitchRatio);
  g->pan = f32(static_cast<double>(lcg_->unitDraw()) * p.stereoSpread + 0.5 - 0.5 * p.stereoSpread);
  g->age = 0;
  g->leftWeight = std::sqrt(1.0 - g->pan);
  g->rightWeight = std::sqrt(static_cast<double>(g->pan));
}

// A voice starts a grain whenever its countdown has run out at the top of a stretch, and stretches
// end where it runs out, so the starts of a block fall every interval from the countdown on, the
// voice's end notwithstanding. Each start finds a free slot while fewer grains than there are
// slots may still sound: those whose envelope has not run out by then (a grain ends no later, and
// with a voice's end or a one-shot sample's end sooner), counted with two frames to spare.
int64_t GranularSampler::drawsAhead(int frames) const {
  if (!sample_.loaded()) return 0;
  const int64_t perStart = reversalDisabled_ ? 4 : 5;
  const int64_t interval = params_.interval;
  const int64_t life = static_cast<int64_t>(params_.grainEnvelope.releaseStart()) + params_.grainEnvelope.release;
  constexpr int64_t kSpare = 2;
  int64_t draws = 0;
  for (int v = 0; v < 2 * channels_; ++v) {
    const GranularVoice& voice = voices_[v];
    if (voice.finished || voice.countdown >= frames) continue;
    const int64_t starts = (frames - 1 - voice.countdown) / interval + 1;
    draws += starts * perStart;
    // The frames from the block's start at which each sounding grain has surely ended, latest first.
    std::array<int64_t, GranularVoice::kGrains> ends;
    int active = 0;
    for (const Grain& g : voice.grains) {
      if (g.active) ends[active++] = (g.age >= life ? 1 : life - g.age + 1) + kSpare;
    }
    if (active + starts <= GranularVoice::kGrains) continue;
    std::sort(ends.begin(), ends.begin() + active, std::greater<int64_t>());
    // Grains started in the block still sound at a later start at most this many starts on.
    const int64_t overlap = (life + 1 + kSpare - 1) / interval;
    int sounding = active;
    for (int64_t k = 0; k < starts; ++k) {
      const int64_t at = voice.countdown + k * interval;
      while (sounding > 0 && ends[sounding - 1] <= at) --sounding;
      if (sounding + std::min(k, overlap) >= GranularVoice::kGrains) return -1;
    }
  }
  return draws;
}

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
