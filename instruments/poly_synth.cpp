// Note dispatch of the polyphonic synthesizer: alternating voices, or glide on the current voice.
#include "instruments/poly_synth.h"

#include <algorithm>

namespace lanterns {

PolySynth::PolySynth(const uint8_t* stream, int rows, int channels, Lcg& lcg)
    : stream_(stream, rows, kFixedColumns + channels, kRecordBytes), channels_(channels) {
  fillPitchTable(pitch_.data());
  voices_.reserve(2 * static_cast<size_t>(channels));
  for (int v = 0; v < 2 * channels; ++v) voices_.emplace_back(pitch_.data(), lcg);
  findNoiseRows();
}

// Every tick with a record gives all voices its waves, so a row whose waves hold no noise draws
// nothing, whatever the voices play.
void PolySynth::findNoiseRows() const {
  std::array<uint8_t, SynthVoice::kOscillators> waves{};
  noiseAfter_.resize(static_cast<size_t>(stream_.rows()));
  for (int r = 0; r < stream_.rows(); ++r) {
    const uint8_t* record = stream_.record(r);
    bool noise = false;
    for (int o = 0; o < SynthVoice::kOscillators; ++o) {
      const uint8_t w = record[SynthVoice::kWaveColumn + 3 * o];
      if (w != kKeep) waves[o] = w;
      noise = noise || waves[o] == SynthVoice::kNoise;
    }
    noiseAfter_[r] = noise;
  }
  noiseFrom_ = stream_.rows() > 0 ? stream_.record(0) : nullptr;
}

bool PolySynth::mayDrawAfterTick(int tick) const {
  if (channels_ < 1 || stream_.rows() < 1) return false;
  // A new version of the song taken over while playing brings records of its own.
  if (stream_.record(0) != noiseFrom_) findNoiseRows();
  // Past its end the stream changes nothing, so its last waves stay.
  return noiseAfter_[std::min<size_t>(static_cast<size_t>(std::max(tick, 0)), noiseAfter_.size() - 1)] != 0;
}

void PolySynth::tick() {
  const uint8_t* record = stream_.consume(params_.data(), kFixedColumns);
  if (record == nullptr) return;
  for (int ch = 0; ch < channels_; ++ch) {
    // The note columns keep with 0; a 255 is stored like a note and means note-off.
    if (record[kFixedColumns + ch] != 0) pending_[ch] = record[kFixedColumns + ch];
    voices_[2 * ch].applyParameters(params_.data());
    voices_[2 * ch + 1].applyParameters(params_.data());
  }
  for (int ch = 0; ch < channels_; ++ch) dispatch(ch);
}

void PolySynth::dispatch(int ch) {
  const int n = pending_[ch];
  if (n == 0) return;
  if (n == SynthVoice::kNoteOff) {
    // The pending note-off stays, so it is sent again at every tick until a note replaces it.
    for (SynthVoice* v : {&voices_[2 * ch], &voices_[2 * ch + 1]}) {
      if (!v->finished()) v->voiceNote(SynthVoice::kNoteOff);
    }
    return;
  }
  SynthVoice& current = voices_[2 * ch + selector_[ch]];
  if (params_[SynthVoice::kGlideColumn] != 0) {
    current.voiceNote(n);
  } else {
    // The old note's release overlaps the new note on the other voice.
    current.voiceNote(SynthVoice::kNoteOff);
    voices_[2 * ch + 1 - selector_[ch]].voiceNote(n);
    selector_[ch] = 1 - selector_[ch];
  }
  pending_[ch] = 0;
}

bool PolySynth::render(float* buffer, int frames, float gain) {
  // The first sounding voice writes the buffer; the others add to it, in index order. Sounding
  // voices go in pairs whose filters run together, unless both would draw from the generator,
  // whose draws must come voice by voice.
  bool written = false;
  SynthVoice* waiting = nullptr;
  for (SynthVoice& v : voices_) {
    if (!v.startBlock(frames)) continue;
    if (waiting == nullptr) {
      waiting = &v;
    } else if (waiting->drawsWhileRendering() && v.drawsWhileRendering()) {
      waiting->renderSounding(buffer, frames, gain, !written);
      written = true;
      waiting = &v;
    } else {
      SynthVoice::renderPair(*waiting, v, buffer, frames, gain, !written);
      written = true;
      waiting = nullptr;
    }
  }
  if (waiting != nullptr) {
    waiting->renderSounding(buffer, frames, gain, !written);
    written = true;
  }
  if (!written) std::fill_n(buffer, 2 * static_cast<size_t>(frames), 0.0f);
  return channels_ >= 1;
}

void PolySynth::reserveSides(int frames) {
  for (SynthVoice& v : voices_) v.reserveBlock(frames);
  sounding_.assign(voices_.size(), 0);
}

void PolySynth::renderSide(int part, int frames) {
  SynthVoice& v = voices_[part];
  sounding_[part] = v.startBlock(frames);
  if (sounding_[part]) v.prepareBlock(frames);
}

// render() with the voices prepared: no voice draws in such a block, so sounding voices pair in
// index order.
bool PolySynth::finishSides(float* buffer, int frames, float gain) {
  bool written = false;
  SynthVoice* waiting = nullptr;
  for (size_t i = 0; i < voices_.size(); ++i) {
    if (!sounding_[i]) continue;
    if (waiting == nullptr) {
      waiting = &voices_[i];
      continue;
    }
    SynthVoice::finishPair(*waiting, voices_[i], frames, gain, !written, buffer);
    written = true;
    waiting = nullptr;
  }
  if (waiting != nullptr) {
    waiting->finishBlock(frames, gain, !written, buffer);
    written = true;
  }
  if (!written) std::fill_n(buffer, 2 * static_cast<size_t>(frames), 0.0f);
  return channels_ >= 1;
}

int64_t PolySynth::drawsAhead(int frames) const {
  int64_t draws = 0;
  for (const SynthVoice& v : voices_) draws += v.drawsAhead(frames);
  return draws;
}

void PolySynth::drawFrom(Lcg& generator) {
  for (SynthVoice& v : voices_) v.drawFrom(generator);
}

bool PolySynth::drawsWhileRendering() const {
  for (const SynthVoice& v : voices_) {
    if (v.drawsWhileRendering()) return true;
  }
  return false;
}

std::unique_ptr<Device> makePolySynth(const DeviceChunk& chunk, DeviceEnv& env) {
  return std::make_unique<PolySynth>(chunk.payload, chunk.rows, chunk.channels, env.dsp.lcg);
}

}  // namespace lanterns
