// One note of the polyphonic synthesizer: three unison oscillators, envelopes, LFO, filters, glide.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/lcg.h"
#include "instruments/biquad.h"
#include "instruments/synth_envelope.h"
#include "instruments/synth_filter_run.h"

namespace lanterns {

class SynthVoice {
 public:
  static constexpr int kOscillators = 3;
  static constexpr int kMaxUnison = 32;
  static constexpr int kNoteOff = 255;
  // The parameter bytes: unison, then wave, level and transpose of each oscillator, then the
  // filter, the two envelopes, the LFO, glide (which the device's note dispatch reads too) and
  // the copies' stereo spread.
  enum Column {
    kUnisonColumn = 0,
    kWaveColumn = 1,       // oscillator o's wave, level and transpose are at 3 o past these
    kLevelColumn = 2,
    kTransposeColumn = 3,
    kDetuneColumn = 1 + 3 * kOscillators,  // 10
    kFilterTypeColumn,
    kCutoffColumn,
    kResonanceColumn,
    kAmpAttackColumn,  // 14
    kAmpDecayColumn,
    kAmpSustainColumn,
    kAmpHoldColumn,
    kAmpReleaseColumn,
    kFilterAttackColumn,  // 19
    kFilterDecayColumn,
    kFilterSustainColumn,
    kFilterHoldColumn,
    kFilterReleaseColumn,
    kFilterEnvAmountColumn,  // 24
    kLfoRateColumn,
    kLfoAmountColumn,
    kGlideColumn,  // 27
    kSpreadColumn,
    kParameterCount  // 29
  };
  // Frames rendered at a time.
  static constexpr int kChunk = 256;
  enum Wave { kSilence = 0, kSine, kSaw, kSquare, kNoise, kTriangle };

  // Draws 96 phases from the generator, copy by copy and oscillators 1, 2, 3 within a copy.
  // `pitch` is the owning device's table of 255 note pitches; `lcg` also feeds the noise wave.
  SynthVoice(const float* pitch, Lcg& lcg);

  // Takes the device's 29 parameter bytes; phases, envelope ages, glide and filter history stay.
  void applyParameters(const uint8_t* p);
  // 255 releases the note; any other note byte plays it, gliding when glide is on and the voice
  // still sounds.
  void voiceNote(int note);
  // Adds `frames` frames of output, times `gain`, into the interleaved stereo buffer, or with
  // `replace` writes them as if added to a cleared buffer. False when the voice has finished and
  // leaves the buffer alone.
  bool renderVoice(float* buffer, int frames, float gain, bool replace = false);

  // renderVoice in two steps, so that the device can render two voices at once. startBlock says
  // whether the voice sounds in a block of `frames` frames (when not, it has done all renderVoice
  // does); a sounding voice then renders alone, or with a second sounding voice in renderPair,
  // whose output each sample takes after the first voice's. Only one of the two may draw.
  bool startBlock(int frames);
  void renderSounding(float* buffer, int frames, float gain, bool replace);
  static void renderPair(SynthVoice& a, SynthVoice& b, float* buffer, int frames, float gain,
                         bool replace);

  // renderSounding in two halves, for voices that render side by side: prepareBlock runs all but
  // the filters and the mix for the whole block into the voice's own chunks, and may run while
  // other voices prepare theirs when none of them draws; finishBlock then filters and mixes as
  // renderSounding would, finishPair as renderPair would. reserveBlock makes room beforehand.
  void reserveBlock(int frames);
  void prepareBlock(int frames);
  void finishBlock(int frames, float gain, bool replace, float* buffer);
  static void finishPair(SynthVoice& a, SynthVoice& b, int frames, float gain, bool replace, float* buffer);

  bool finished() const { return finished_; }
  // Whether a render may draw from the generator: a sounding voice with a noise oscillator.
  bool drawsWhileRendering() const {
    return !finished_ && hasNoise();
  }
  // The draws of the next block of `frames`: a voice still sounding when a block starts renders
  // all of it, drawing once a frame for each copy of each noise oscillator.
  int64_t drawsAhead(int frames) const {
    if (finished_ || amp_.ended()) return 0;
    const int noise = (wave_[0] == kNoise) + (wave_[1] == kNoise) + (wave_[2] == kNoise);
    return static_cast<int64_t>(noise) * unison_ * frames;
  }
  void drawFrom(Lcg& lcg) { lcg_ = &lcg; }

  // Read by the tests.
  const SynthEnvelope& ampEnvelope() const { return amp_; }
  const SynthEnvelope& filterEnvelope() const { return filterEnv_; }
  float increment(int o) const { return increment_[o]; }
  double phase(int o, int copy) const { return phase_[o][copy]; }
  int glideRemaining() const { return glideRemaining_; }
  double lfoPhase() const { return lfoPhase_; }
  int unison() const { return unison_; }
  float cutoff() const { return cutoff_; }
  float resonance() const { return resonance_; }
  const Biquad& filter(int side) const { return side == 0 ? left_ : right_; }

  // The oscillator table: value of waveform `wave` at phase `phase` (in periods).
  static float oscillate(int wave, double phase, Lcg& lcg);
  // Cutoff of one frame from its three sources, kept inside 10..22000 Hz.
  static float clampCutoff(double cutoff);

 private:
  void lfoSkip(int frames) { lfoPhase_ += frames * lfoRate_; }

  // A block is rendered in chunks: first every per-frame value that does not depend on the
  // audio, then the oscillators copy by copy over the whole chunk, then the filters and the mix.
  struct Chunk {
    float amp[kChunk];  // amplitude envelope
    // Periods per frame: the same all through the chunk unless a glide moves them.
    bool gliding;
    std::array<float, kOscillators> steadyIncrement;
    float increment[kOscillators][kChunk];
    float cutoff[kChunk];  // per frame; the set-ups then pack theirs to the front
    int setupAt[kChunk];  // index into the coefficient sets, or -1 where they stay
    float coefficient[5][kChunk + 1];  // c0..c4 of each set-up; one spare for an odd count
    // The copies' sums, then the filters' input: their average times the amplitude envelope.
    float sumL[kChunk];
    float sumR[kChunk];
    // Arguments and results of the batched sines.
    double angle[kChunk];
    float sine[kChunk + 1];
    float cosine[kChunk + 1];
  };
  // What the filters and the mix read of a chunk, kept for every chunk of a prepared block.
  struct Prepared {
    int setupAt[kChunk];
    float coefficient[5][kChunk + 1];
    float sumL[kChunk];
    float sumR[kChunk];
  };
  std::vector<Prepared> prepared_;  // prepareBlock's chunks
  std::vector<Chunk> scratch_;      // the one chunk they are prepared in
  void prepareChunk(Chunk& c, int frames);
  void stepControls(Chunk& c, int frames, bool filtered);
  void setupFilters(Chunk& c, int frames);
  void copyPhases(const Chunk& c, int j, double offset, int frames, double (*at)[kChunk]);
  void copyPhasePair(const Chunk& c, int j, double offsetA, double offsetB, int frames,
                     double (*atA)[kChunk], double (*atB)[kChunk]);
  void mixCopies(Chunk& c, int frames);
  void mixCopiesDrawingNoise(Chunk& c, int frames);
  void envelopeSums(Chunk& c, int frames) const;
  template <typename C>
  void finishChunk(const C& c, int frames, float gain, bool replace, float* buffer);
  template <typename C>
  FilterChunk filterChunkOf(const C& c);
  // Filter types past the table bypass the filter, as type 0 does.
  bool filtered() const { return filterType_ >= Biquad::kLowPass && filterType_ < Biquad::kTypeCount; }
  bool hasNoise() const { return wave_[0] == kNoise || wave_[1] == kNoise || wave_[2] == kNoise; }

  const float* pitch_;
  Lcg* lcg_;

  SynthEnvelope amp_;
  SynthEnvelope filterEnv_;
  double lfoPhase_ = 0.0;  // radians
  double lfoRate_ = 0.0;   // radians per frame

  // Parameters.
  int unison_ = 1;
  std::array<int, kOscillators> wave_{};
  std::array<float, kOscillators> level_{};
  std::array<int, kOscillators> transpose_{};
  double detune_ = 0.0;  // periods per frame, spread over the copies
  int filterType_ = 0;
  float cutoff_ = 0.0f;
  float resonance_ = 0.0f;
  float filterEnvAmount_ = 0.0f;
  float lfoAmount_ = 0.0f;
  int glide_ = 0;
  float spread_ = 0.0f;

  std::array<std::array<double, kMaxUnison>, kOscillators> phase_{};  // periods; only grow
  std::array<float, kOscillators> increment_{};                      // periods per frame
  std::array<double, kOscillators> glideStep_{};
  int glideRemaining_ = 0;
  bool finished_ = true;
  Biquad left_;
  Biquad right_;
  // What the coefficients were last set up from; type -1 while they hold no set-up.
  int setupType_ = -1;
  float setupCutoff_ = 0.0f;
  float setupResonance_ = 0.0f;
};

static_assert(SynthVoice::kGlideColumn == 27 && SynthVoice::kParameterCount == 29,
              "the synthesizer's columns are fixed by the image format");

}  // namespace lanterns
