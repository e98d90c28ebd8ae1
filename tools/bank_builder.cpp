// The bank's choice of SoundFont samples and their conversion to 16-bit mono at 44100 Hz.
#include "tools/bank_builder.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace lanterns::kbx {

namespace {
// The rate every bank wave is stored at; a sample already at this rate is copied as read, and any
// other is resampled to it.
constexpr uint32_t kRate = 44100;
// Longer than any sample a song needs; a header claiming more is refused before allocating.
constexpr uint32_t kMaxPoints = 8u << 20;
}  // namespace

// Built once on the first call and returned by reference; each entry's second name is looked up
// with Sf2File::find in buildBankWaves, and its first becomes the wave's name.
const std::vector<BankChoice>& bankChoices() {
  static const std::vector<BankChoice> choices = {
      {"choir_aah", "Ahh Choir C5(L)"},
      {"choir_aah_low", "Ahh Choir F#3(L)"},
      {"voices_ooh", "Ohh Voices C 5(L)"},
      {"synth_voice", "SynthVz C 5(L)"},
      {"solo_vox", "solo_vox_c4"},
      {"strings", "Strings C#4L"},
      {"strings_high", "Strings C#5L"},
      {"synth_strings", "Synth Strings 1(L)"},
      {"alien_strings", "Alien Strings(L)"},
      {"flute", "Flute D5(L)"},
      {"pan_flute", "pan flute c6(L)"},
      {"halo_pad", "Halo Pad(L)"},
      {"sweep_pad", "Sweeper C7(L)"},
      {"soft_pad", "Soft Pad"},
      {"fantasia", "Fantasia"},
      {"bowed_glass", "Bowed Glass"},
      {"church_organ", "Church Organ C3"},
      {"tubular_bells", "Tubular Bells C7(L)"},
      {"glockenspiel", "Glocken C8"},
      {"celesta", "Celesta C 5(L)"},
      {"vibraphone", "Vibraphone A4(L)"},
      {"music_box", "Music Box C5"},
      {"wind", "Wind"},
  };
  return choices;
}

bool convertSample(const Sf2File& sf, int index, BankWave* out, std::string* error) {
  const std::vector<Sf2Sample>& all = sf.samples();
  // Precondition: index is a position in sf.samples(), as sf.find returns it; it is not
  // range-checked here.
  const Sf2Sample* s = &all[static_cast<size_t>(index)];
  // A stereo pair is taken from its left side.
  if (s->isRight() && s->link < all.size() && all[s->link].isLeft()) s = &all[s->link];
  // The 0x8000 bit of the sample type marks a ROM sample, whose points the file does not hold, so
  // there is nothing to read.
  if (s->type & 0x8000) return *error = "sample '" + s->name + "' lives in ROM, not in the file", false;
  // Bounding the rate also keeps the resampling ratio finite: from 400 Hz it is 110.25, and from
  // 400000 Hz about 0.11.
  if (s->rate < 400 || s->rate > 400000) {
    return *error = "sample '" + s->name + "' has a rate of " + std::to_string(s->rate) + " Hz", false;
  }
  // Refuses an empty or reversed range and anything over kMaxPoints (8 Mi points) before
  // readPoints allocates.
  if (s->end <= s->start || s->end - s->start > kMaxPoints) {
    return *error = "sample '" + s->name + "' has " + std::to_string(s->end - s->start) + " points", false;
  }
  std::vector<int16_t> points;
  if (!sf.readPoints(*s, &points, error)) return false;
  // The count comes from what readPoints delivered, and it sizes the resampler's input.
  const uint32_t count = static_cast<uint32_t>(points.size());
  // Loop points relative to the sample, kept only when they lie inside it.
  uint32_t loopStart = 0, loopEnd = 0;
  // A loop must satisfy start <= loopStart < loopEnd <= end; otherwise both stay 0, which means no
  // loop. Example: start 1000, loopStart 1500, loopEnd 3000 gives 500 and 2000.
  if (s->loopStart >= s->start && s->loopEnd > s->loopStart && s->loopEnd <= s->end) {
    loopStart = s->loopStart - s->start;
    loopEnd = s->loopEnd - s->start;
  }

  // buildBankWaves sets the name after a successful conversion.
  out->name.clear();
  out->rootKey = s->rootKey;
  if (s->rate == kRate) {
    out->samples = std::move(points);
    out->loopStart = loopStart;
    out->loopEnd = loopEnd;
    return true;
  }
  // Above 1 when upsampling: a 22050 Hz sample gives 2.0.
  const double ratio = static_cast<double>(kRate) / s->rate;
  std::vector<float> in(count);
  src_short_to_float_array(points.data(), in.data(), static_cast<int>(count));
  // Room for every output frame plus slack: 1000 points at ratio 2.0 give 2000 + 64 = 2064 floats.
  std::vector<float> res(static_cast<size_t>(std::ceil(count * ratio)) + 64);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = count;
  data.data_out = res.data();
  data.output_frames = static_cast<long>(res.size());
  data.src_ratio = ratio;
  // Marks this as the whole input, so the converter flushes its tail in this single call.
  data.end_of_input = 1;
  const int rc = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
  if (rc != 0) return *error = "resampling '" + s->name + "': " + src_strerror(rc), false;
  // Only the frames actually produced are kept, which may be fewer than the buffer holds.
  const uint32_t made = static_cast<uint32_t>(data.output_frames_gen);
  out->samples.assign(made, 0);
  src_float_to_short_array(res.data(), out->samples.data(), static_cast<int>(made));
  // Loop points move by the same ratio, rounded and clamped to the converted length. At ratio 2.0,
  // 500 and 2000 become 1000 and 4000.
  auto scale = [&](uint32_t p) { return std::min(made, static_cast<uint32_t>(std::lround(p * ratio))); };
  out->loopStart = scale(loopStart);
  out->loopEnd = scale(loopEnd);
  return true;
}

bool buildBankWaves(const Sf2File& sf, const std::vector<BankChoice>& choices, std::vector<BankWave>* out,
                    std::string* error) {
  // Stops at the first failing choice, so `out` then holds only the waves converted before it. On
  // success wave i comes from choices[i].
  out->clear();
  for (const BankChoice& c : choices) {
    const int index = sf.find(c.sample);
    // find returns a negative index for an unknown name, and the message names the sample that was
    // asked for.
    if (index < 0) return *error = std::string("no sample named '") + c.sample + "'", false;
    BankWave w;
    if (!convertSample(sf, index, &w, error)) return false;
    w.name = c.name;
    out->push_back(std::move(w));
  }
  return true;
}

}  // namespace lanterns::kbx
