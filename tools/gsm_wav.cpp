// Reading WAV files with libsndfile and converting their rate with libsamplerate.
#include "tools/gsm_wav.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/maths.h"

namespace lanterns {

namespace {

// Lets unique_ptr close the file on every return path.
struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

int16_t toInt16(float x) {
  // Scales and clamps to the 16-bit range: 1.0 gives 32767 and -1.0 gives -32768.
  const double v = std::clamp(static_cast<double>(x) * 32768.0, -32768.0, 32767.0);
  return static_cast<int16_t>(rintToInt32(v));  // NaN clamps to NaN; rintToInt32 gives 0
}

}  // namespace

// Precondition: channels > 0, since it divides here; encodeWavFile guarantees it.
std::optional<std::vector<int16_t>> toSlotSamples(const std::vector<float>& interleaved, int channels, int rate,
                                                  std::string* error) {
  // An incomplete trailing frame is dropped.
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    double sum = 0.0;
    for (int c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    // Averages the channels: left 0.5 and right -0.1 give 0.2.
    mono[i] = static_cast<float>(sum / channels);
  }
  if (rate != kGsmRate) {
    const double ratio = static_cast<double>(kGsmRate) / rate;
    // libsamplerate refuses some ratios, and this reports them before any conversion is tried.
    if (!src_is_valid_ratio(ratio)) {
      *error = "a sample rate of " + std::to_string(rate) + " Hz cannot be converted to " +
               std::to_string(kGsmRate) + " Hz";
      return std::nullopt;
    }
    // Expected length plus slack: 1000 frames at ratio 0.5 give 516 floats.
    std::vector<float> out(static_cast<size_t>(static_cast<double>(frames) * ratio) + 16);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(frames);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    const int rc = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    if (rc != 0) {
      *error = std::string("rate conversion failed: ") + src_strerror(rc);
      return std::nullopt;
    }
    // Keeps only the frames actually generated.
    out.resize(static_cast<size_t>(data.output_frames_gen));
    mono = std::move(out);
  }
  std::vector<int16_t> pcm(mono.size());
  std::transform(mono.begin(), mono.end(), pcm.begin(), toInt16);
  return pcm;
}

std::optional<GsmSlot> encodeWavFile(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what) -> std::optional<GsmSlot> {
    *error = path + ": " + what;
    return std::nullopt;
  };
  // Probing with fopen lets an unopenable file report errno's reason instead of libsndfile's.
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return fail(std::string("cannot open: ") + std::strerror(errno));
  }
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  // With a null handle, sf_strerror reports the failure of the last open.
  if (!file) return fail(std::string("cannot read as a WAV file: ") + sf_strerror(nullptr));
  // Only WAV and WAVE_EXTENSIBLE containers are accepted; other formats libsndfile can read are
  // refused.
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return fail("is not a WAV file");
  if (info.channels < 1 || info.samplerate < 1) return fail("has no channels or no sample rate");
  if (info.frames <= 0) return fail("holds no audio");
  if (static_cast<double>(info.frames) / info.samplerate > kMaxSlotSeconds) {
    return fail("is longer than " + std::to_string(static_cast<int>(kMaxSlotSeconds)) +
                " seconds, too long for a sample slot");
  }
  // Also bounds what a file with an absurd channel count could make us allocate.
  constexpr int64_t kMaxValues = int64_t{1} << 27;
  // The product is computed in 64 bits and capped at 2^27 values before the vector is sized.
  if (static_cast<int64_t>(info.frames) * info.channels > kMaxValues) return fail("holds too much audio for a sample slot");
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), info.frames);
  if (got <= 0) return fail(std::string("cannot read its audio: ") + sf_strerror(file.get()));
  // Shrinks to the frames actually read, which can be fewer than the header claimed.
  interleaved.resize(static_cast<size_t>(got) * info.channels);
  std::string why;
  std::optional<std::vector<int16_t>> pcm = toSlotSamples(interleaved, info.channels, info.samplerate, &why);
  if (!pcm) return fail(why);
  // Resampling a very short input can produce no frames at all.
  if (pcm->empty()) return fail("holds no audio");
  return makeGsmSlot(pcm->data(), pcm->size());
}

}  // namespace lanterns
