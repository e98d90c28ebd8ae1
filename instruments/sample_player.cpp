// Sample player: stored slots decoded once at construction, then replayed by note, with linear
// interpolation, an optional start offset or delay, and no release.
#include "instruments/sample_player.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/simd.h"
#include "engine/maths.h"
#include "instruments/gsm_codec.h"

namespace lanterns {

namespace {

uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr int kRecordHeader = 29;  // slot, compressed size, decoded size, format block
constexpr int kReferenceNote = 0x41;  // plays a sample at its stored speed

enum Column { kNote = 0, kSlot, kVolume, kCommand, kValue };

}  // namespace

SamplePlayer::SamplePlayer(const DeviceChunk& chunk) : channels_(chunk.channels) {
  fillPitchTable(pitch_);
  const uint8_t* p = chunk.payload;
  const int stored = *p++;
  for (int r = 0; r < stored; ++r) {
    Slot& s = slots_[p[0]];
    const uint32_t compressed = u32At(p + 1);
    const uint32_t declared = u32At(p + 5);
    const GsmFormat format = GsmFormat::read(p + 9);
    // The decoder may fill 2 x D bytes; it writes what the whole blocks produce, which the
    // validator has made sure is no more than D, so only that much is kept.
    const size_t room = std::min<uint64_t>(declared, uint64_t{compressed} / kGsmBlockBytes * kGsmBlockSamples);
    s.samples.assign(room, 0);
    const size_t got = gsmDecode(p + kRecordHeader, compressed, s.samples.data(), room);
    s.samples.resize(got);
    s.decodedSize = static_cast<uint32_t>(got * 2);
    s.rate = format.rate;
    s.stored = true;
    p += kRecordHeader + compressed;
  }
  stream_ = ParamStream(p, chunk.rows, kColumnsPerChannel * channels_, kColumnsPerChannel * channels_);
}

void SamplePlayer::tick() {
  const uint8_t* row = stream_.next();
  if (row == nullptr) return;
  // Every byte is taken as stored: this device has no keep value.
  std::copy(row, row + kColumnsPerChannel * channels_, current_);
  for (int c = 0; c < channels_; ++c) {
    uint8_t* cur = current_ + kColumnsPerChannel * c;
    const int a = 2 * c, b = 2 * c + 1;
    if (cur[kNote] == 0) continue;
    if (cur[kNote] == kNoteOff) {
      if (sounding_[a]) noteOff(voices_[a], cur);
      if (sounding_[b]) noteOff(voices_[b], cur);
      continue;
    }
    // A free first voice takes the note; otherwise the second voice is cut and restarted.
    const int k = sounding_[a] ? b : a;
    noteOn(voices_[k], cur);
    sounding_[k] = true;
    cur[kNote] = 0;
  }
}

void SamplePlayer::noteOff(Voice& v, const uint8_t* row) {
  v.position = 0.0f;
  v.volume = row[kVolume];
  v.command = row[kCommand];
  v.value = row[kValue];
  v.active = false;
}

void SamplePlayer::noteOn(Voice& v, const uint8_t* row) {
  v.position = 0.0f;
  v.volume = row[kVolume];
  v.value = row[kValue];
  v.command = row[kCommand];
  v.delay = 0;
  v.slot = row[kSlot];
  if (v.volume == 0) v.volume = 128;
  const bool valid = v.slot < kSlots;
  const uint32_t count = valid ? slots_[v.slot].decodedSize / 2 : 0;
  const uint32_t rate = valid ? slots_[v.slot].rate : 0;
  if (v.command != 255 && v.value != 255) {
    // Truncating integer division, in 64 bits so that a long sample's offset cannot wrap.
    if (v.command == kCommandOffset) v.position = static_cast<float>(uint64_t{count} * v.value / 255u);
    if (v.command == kCommandDelay) v.delay = v.value * 255;
  }
  const double ratio = static_cast<double>(pitch_[row[kNote]]) / pitch_[kReferenceNote];
  v.step = f32(ratio * (rate / 44100.0));
  v.gain = f32(v.volume * 0.0078125);
  v.active = true;
}

int16_t SamplePlayer::sampleAt(const Slot& s, int64_t i) const {
  if (i < 0 || i >= static_cast<int64_t>(s.samples.size())) return 0;
  return s.samples[static_cast<size_t>(i)];
}

namespace {

constexpr int kStretch = 256;  // frames walked, then weighed, at a time

// What the walk along the sample leaves for each frame of a stretch.
struct Walk {
  float pos[kStretch];
  double base[kStretch];  // floor(position)
  float sampleA[kStretch];  // the sample at the floor
  float sampleB[kStretch];  // and the one after it, the last one at most
};

// Each frame's interpolated, scaled output added to both channels. No value is carried from frame
// to frame, so the loop runs lane by lane on vector units; each step is the same double
// expression rounded at the same places as one frame at a time.
[[gnu::always_inline]] inline void weighFrames(const Walk& w, double gain, double level, float* buffer, int n) {
  for (int f = 0; f < n; ++f) {
    const float a = f32(w.sampleA[f] * gain / 32767.0);
    const float b = f32(w.sampleB[f] * gain / 32767.0);
    const float frac = f32(static_cast<double>(w.pos[f]) - w.base[f]);
    const float mixed = f32(a + (static_cast<double>(b) - a) * frac);
    const float out = f32(static_cast<double>(mixed) * level);
    buffer[2 * f] += out;
    buffer[2 * f + 1] += out;
  }
}

void weighSse2(const Walk& w, double gain, double level, float* buffer, int n) {
  weighFrames(w, gain, level, buffer, n);
}
// Wider copies of the same loop; the build forbids contraction, so no product is fused.
LANTERNS_AVX2 void weighAvx2(const Walk& w, double gain, double level, float* buffer, int n) {
  weighFrames(w, gain, level, buffer, n);
}
LANTERNS_AVX512 void weighAvx512(const Walk& w, double gain, double level, float* buffer,
                                                               int n) {
  weighFrames(w, gain, level, buffer, n);
}

using WeighFn = void (*)(const Walk&, double, double, float*, int);
WeighFn weighForIsa() { return pickForIsa<WeighFn>(weighSse2, weighAvx2, weighAvx512); }

}  // namespace

// The position moves from frame to frame, so the walk along the sample runs first, a stretch at
// a time; what each frame then plays depends only on that frame's position.
void SamplePlayer::renderVoice(Voice& v, float* buffer, int frames, float gain) {
  if (v.slot >= kSlots || !slots_[v.slot].stored) {
    v.active = false;
    return;
  }
  const Slot& s = slots_[v.slot];
  const int64_t count = s.sampleCount();
  int f = 0;
  while (f < frames && v.delay > 0) {
    --v.delay;
    ++f;
  }
  static const WeighFn weigh = weighForIsa();
  Walk w;
  while (f < frames) {
    int n = std::min(kStretch, frames - f);
    bool ended = false;
    float p = v.position;
    for (int k = 0; k < n; ++k) {
      const int64_t i = static_cast<int64_t>(std::floor(p));
      w.pos[k] = p;
      w.base[k] = static_cast<double>(i);
      w.sampleA[k] = sampleAt(s, i);
      w.sampleB[k] = sampleAt(s, std::min(i + 1, count - 1));
      p = f32(static_cast<double>(p) + v.step);
      // Landing exactly on the count still plays one frame (reading 0 there).
      if (static_cast<double>(p) > static_cast<double>(count)) {
        n = k + 1;
        ended = true;
        break;
      }
    }
    v.position = p;
    weigh(w, gain, v.gain, buffer + 2 * f, n);
    if (ended) {
      v.active = false;
      return;
    }
    f += n;
  }
}

bool SamplePlayer::render(float* buffer, int frames, float gain) {
  std::fill(buffer, buffer + 2 * static_cast<size_t>(frames), 0.0f);
  bool produced = false;
  for (int k = 0; k < 2 * channels_; ++k) {
    if (voices_[k].active && sounding_[k]) {
      renderVoice(voices_[k], buffer, frames, gain);
      produced = true;
    }
    sounding_[k] = voices_[k].active;
  }
  return produced;
}

std::unique_ptr<Device> makeSamplePlayer(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<SamplePlayer>(chunk);
}

// Beyond the framing the image reader checks, every stored slot must be one this device can
// decode: mono GSM 6.10 in 65-byte blocks, with room for all its blocks decode to.
bool validateSamplePlayer(const DeviceChunk& chunk, size_t* offset, std::string* error) {
  const uint8_t* p = chunk.payload;
  const int stored = p[0];
  size_t at = 1;
  for (int r = 0; r < stored; ++r) {
    const uint32_t compressed = u32At(p + at + 1);
    const std::string fault = gsmRecordFault(p + at + 9, compressed, u32At(p + at + 5));
    if (!fault.empty()) {
      *offset = at;
      *error = "sample record " + std::to_string(r) + " (slot " + std::to_string(p[at]) + "): " + fault;
      return false;
    }
    at += kRecordHeader + compressed;
  }
  return true;
}

}  // namespace lanterns
