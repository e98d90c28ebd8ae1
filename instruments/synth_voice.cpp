// The synthesizer voice: oscillators, unison panning, envelopes, LFO-swept filters and glide.
#include "instruments/synth_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/fast_trig.h"
#include "engine/tables.h"
#include "instruments/synth_cutoffs.h"
#include "instruments/synth_oscillator.h"

namespace lanterns {

namespace {

float byteUnit(int b) { return f32(b / 255.0); }
int frames441(int b) { return b * 441; }
// Filter envelope amount and LFO amount: -22050 .. +22050 Hz.
float signedHz(int b) { return f32(b / 255.0 * 44100.0 - 22050.0); }

}  // namespace

SynthVoice::SynthVoice(const float* pitch, Lcg& lcg) : pitch_(pitch), lcg_(&lcg) {
  amp_.released = true;
  amp_.age = SynthEnvelope::kEndedAge;
  filterEnv_.released = true;
  filterEnv_.age = SynthEnvelope::kEndedAge;
  for (int j = 0; j < kMaxUnison; ++j) {
    for (int o = 0; o < kOscillators; ++o) phase_[o][j] = lcg.unitDraw();
  }
}

void SynthVoice::applyParameters(const uint8_t* p) {
  // Unison 0 plays as 1 copy, so that the copies' average never divides by 0; counts above 32
  // play 32, the copies a voice holds.
  unison_ = std::clamp<int>(p[kUnisonColumn], 1, kMaxUnison);
  for (int o = 0; o < kOscillators; ++o) {
    wave_[o] = p[kWaveColumn + 3 * o];
    level_[o] = byteUnit(p[kLevelColumn + 3 * o]);
    transpose_[o] = p[kTransposeColumn + 3 * o] - 128;
  }
  detune_ = p[kDetuneColumn] / 255.0 * static_cast<double>(0.0002f);
  filterType_ = p[kFilterTypeColumn];
  cutoff_ = f32(static_cast<double>(unitSquare(p[kCutoffColumn])) * 22050.0);
  // Resonance 0 would make the filters' alpha infinite; it plays as byte 1, the smallest
  // non-zero resonance. Filter type 0 and bypassed types never read it.
  resonance_ = f32(std::max<int>(p[kResonanceColumn], 1) / 255.0 * 10.0);
  amp_.attack = frames441(p[kAmpAttackColumn]);
  amp_.decay = frames441(p[kAmpDecayColumn]);
  amp_.sustain = byteUnit(p[kAmpSustainColumn]);
  amp_.hold = p[kAmpHoldColumn] * 4410;
  amp_.release = frames441(p[kAmpReleaseColumn]);
  filterEnv_.attack = frames441(p[kFilterAttackColumn]);
  filterEnv_.decay = frames441(p[kFilterDecayColumn]);
  filterEnv_.sustain = byteUnit(p[kFilterSustainColumn]);
  filterEnv_.hold = p[kFilterHoldColumn] * 4410;
  filterEnv_.release = frames441(p[kFilterReleaseColumn]);
  filterEnvAmount_ = signedHz(p[kFilterEnvAmountColumn]);
  lfoRate_ = p[kLfoRateColumn] / 255.0 / 44100.0 * 32.0;
  lfoAmount_ = signedHz(p[kLfoAmountColumn]);
  glide_ = p[kGlideColumn];
  spread_ = byteUnit(p[kSpreadColumn]);
}

void SynthVoice::voiceNote(int note) {
  if (note == kNoteOff) {
    amp_.releaseNow();
    filterEnv_.releaseNow();
    return;
  }
  std::array<float, kOscillators> target{};
  for (int o = 0; o < kOscillators; ++o) {
    // Semitone number k reads the entry of semitone k - 1, so a transposition crosses octaves.
    // Notes and transpositions that fall outside the table are clamped to its ends.
    const int k = 12 * (note >> 4) + (note & 15) + transpose_[o];
    const int index = std::clamp(16 * (k / 12) + (k % 12), 0, 254);
    target[o] = f32(static_cast<double>(pitch_[index]) * 0.5 / 44100.0);
  }
  if (glide_ != 0 && !amp_.ended()) {
    const int frames = glide_ * 510;
    glideRemaining_ = frames;
    finished_ = false;
    for (int o = 0; o < kOscillators; ++o) {
      glideStep_[o] = (static_cast<double>(target[o]) - increment_[o]) / frames;
    }
    amp_.holdAgain();
    filterEnv_.holdAgain();
    return;
  }
  left_.clear();
  right_.clear();
  setupType_ = -1;  // the cleared coefficients match no set-up
  increment_ = target;
  glideRemaining_ = 0;
  glideStep_ = {};
  finished_ = false;
  amp_.restart();
  filterEnv_.restart();
}

float SynthVoice::oscillate(int wave, double phase, Lcg& lcg) { return waveValue(wave, phase, lcg); }

float SynthVoice::clampCutoff(double cutoff) {
  float f = f32(cutoff);
  if (!(f < 22000.0f)) f = 22000.0f;
  if (!(f > 10.0f)) f = 10.0f;
  return f;
}

bool SynthVoice::renderVoice(float* buffer, int frames, float gain, bool replace) {
  if (!startBlock(frames)) return false;
  renderSounding(buffer, frames, gain, replace);
  return true;
}

bool SynthVoice::startBlock(int frames) {
  if (finished_) {
    lfoSkip(frames);
    return false;
  }
  if (amp_.ended()) {
    lfoSkip(frames);
    finished_ = true;
    return false;
  }
  return true;
}

void SynthVoice::renderSounding(float* buffer, int frames, float gain, bool replace) {
  Chunk c;
  for (int start = 0; start < frames; start += kChunk) {
    const int count = std::min(kChunk, frames - start);
    prepareChunk(c, count);
    finishChunk(c, count, gain, replace, buffer + 2 * start);
  }
}

// Chunk by chunk, both voices up to their filters, then both filters together. The voices share
// nothing but the generator, which at most one of them draws from, so the order of their
// preparations does not matter.
void SynthVoice::renderPair(SynthVoice& a, SynthVoice& b, float* buffer, int frames, float gain,
                            bool replace) {
  Chunk ca;
  Chunk cb;
  for (int start = 0; start < frames; start += kChunk) {
    const int count = std::min(kChunk, frames - start);
    float* out = buffer + 2 * start;
    a.prepareChunk(ca, count);
    b.prepareChunk(cb, count);
    if (a.filtered() && b.filtered()) {
      filterChunkPair(a.filterChunkOf(ca), b.filterChunkOf(cb), count, gain, replace, out);
    } else {
      a.finishChunk(ca, count, gain, replace, out);
      b.finishChunk(cb, count, gain, false, out);
    }
  }
}

// Everything before the filters.
void SynthVoice::prepareChunk(Chunk& c, int frames) {
  const bool filter = filtered();
  stepControls(c, frames, filter);
  if (filter) setupFilters(c, frames);
  if (hasNoise()) {
    mixCopiesDrawingNoise(c, frames);
  } else {
    mixCopies(c, frames);
  }
  envelopeSums(c, frames);
}

void SynthVoice::stepControls(Chunk& c, int frames, bool filtered) {
  // Without a glide the increments stay for the whole chunk.
  c.gliding = glideRemaining_ > 0;
  c.steadyIncrement = increment_;
  amp_.run(c.amp, frames);
  float filterEnv[kChunk];
  filterEnv_.run(filterEnv, frames);
  // The LFO's sine is needed only when it moves a filter; its phase moves on regardless.
  for (int i = 0; i < frames; ++i) {
    c.angle[i] = f32(lfoPhase_);
    lfoPhase_ += lfoRate_;
  }
  for (int i = 0; c.gliding && i < frames; ++i) {
    for (int o = 0; o < kOscillators; ++o) c.increment[o][i] = increment_[o];
    if (glideRemaining_ > 0) {
      --glideRemaining_;
      for (int o = 0; o < kOscillators; ++o) increment_[o] = f32(increment_[o] + glideStep_[o]);
    }
  }
  if (!filtered) return;
  sinRoundedBatch(c.angle, c.sine, frames);
  const CutoffSources in{c.sine, filterEnv, filterEnvAmount_, cutoff_, lfoAmount_};
  for (int i = cutoffWide(in, c.cutoff, frames); i < frames; ++i) {
    const float lfo = f32((static_cast<double>(c.sine[i]) + 1.0) * 0.5);
    c.cutoff[i] = clampCutoff(static_cast<double>(filterEnvAmount_) * filterEnv[i] + cutoff_ +
                              static_cast<double>(lfoAmount_) * lfo);
  }
}

// The coefficients depend on type, cutoff and resonance alone, and both sides share them: one
// set-up serves both, and none is needed while the three stay as they were.
void SynthVoice::setupFilters(Chunk& c, int frames) {
  // Kept in locals through the loop: the chunk's arrays could otherwise alias the members.
  bool same = filterType_ == setupType_ && resonance_ == setupResonance_;
  float last = setupCutoff_;
  int count = 0;
  for (int i = 0; i < frames; ++i) {
    const float cutoff = c.cutoff[i];
    if (!same || cutoff != last) {
      c.setupAt[i] = count;
      c.cutoff[count++] = cutoff;  // never ahead of i
      last = cutoff;
      same = true;
    } else {
      c.setupAt[i] = -1;
    }
  }
  if (count == 0) return;
  setupCutoff_ = last;
  setupType_ = filterType_;
  setupResonance_ = resonance_;
  for (int k = 0; k < count; ++k) c.angle[k] = Biquad::angle(c.cutoff[k]);
  sinCosRoundedBatch(c.angle, c.sine, c.cosine, count);
  c.sine[count] = c.cosine[count] = 0.0f;  // the spare lane of an odd count
  Biquad::setupRun(filterType_, c.sine, c.cosine, resonance_, count, c.coefficient[0], kChunk + 1);
}


// Single-precision division and product of floats round as the double ones rounded to float do.
void SynthVoice::envelopeSums(Chunk& c, int frames) const {
  const float n = static_cast<float>(unison_);
  for (int i = 0; i < frames; ++i) {
    c.sumL[i] = c.sumL[i] / n * c.amp[i];
    c.sumR[i] = c.sumR[i] / n * c.amp[i];
  }
}

template <typename C>
FilterChunk SynthVoice::filterChunkOf(const C& c) {
  return {c.sumL, c.sumR, c.setupAt, c.coefficient[0], kChunk + 1, &left_, &right_};
}

template <typename C>
void SynthVoice::finishChunk(const C& c, int frames, float gain, bool replace, float* buffer) {
  if (filtered()) {
    filterChunk(filterChunkOf(c), frames, gain, replace, buffer);
    return;
  }
  // Replacing adds to +0 as adding to a cleared buffer would, which turns a -0 into +0.
  const double g = gain;
  for (int i = 0; i < frames; ++i) {
    const float before = replace ? 0.0f : buffer[2 * i];
    buffer[2 * i] = f32(c.sumL[i] * g + before);
    const float beforeR = replace ? 0.0f : buffer[2 * i + 1];
    buffer[2 * i + 1] = f32(c.sumR[i] * g + beforeR);
  }
}

// A chunk just prepared, and one kept from a prepared block.
template FilterChunk SynthVoice::filterChunkOf(const Chunk&);
template FilterChunk SynthVoice::filterChunkOf(const Prepared&);
template void SynthVoice::finishChunk(const Chunk&, int, float, bool, float*);
template void SynthVoice::finishChunk(const Prepared&, int, float, bool, float*);

}  // namespace lanterns
