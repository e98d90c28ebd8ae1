// The song's audio for analysis and its figures per section; a source is rendered in memory
// row by row as kbx render does, so the figures are those of the bytes a render writes.
#include "tools/song_analysis.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "engine/song_engine.h"

namespace lanterns::analysis {

// Opens through libsndfile; when the open fails, the library's last error text goes to `error` and
// nullopt is returned at once.
std::optional<Audio> readWav(const std::string& path, std::string* error) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    *error = sf_strerror(nullptr);
    return std::nullopt;
  }
  // Stays empty when the rate or channel count is refused, so those paths still close the file and
  // return nullopt with `error` set.
  std::optional<Audio> audio;
  if (info.samplerate != kRate) {
    *error = "the sample rate is " + std::to_string(info.samplerate) + " Hz; analysis takes 44100 Hz";
  } else if (info.channels != 1 && info.channels != 2) {
    *error = "it has " + std::to_string(info.channels) + " channels; analysis takes mono or stereo";
  } else {
    // Reads every frame as 16-bit in the file's own interleaving, with libsndfile converting other
    // PCM widths; only the `got` frames actually read are copied, which may be fewer than
    // info.frames.
    std::vector<int16_t> read(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_short(f, read.data(), info.frames);
    audio.emplace();
    audio->samples.resize(2 * static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
      // Left takes the first channel and right the last, so a mono file is copied to both sides
      // and a stereo file keeps its two channels.
      audio->samples[2 * i] = read[i * info.channels];
      audio->samples[2 * i + 1] = read[i * info.channels + info.channels - 1];
    }
  }
  sf_close(f);
  return audio;
}

std::optional<Audio> renderImage(const std::vector<uint8_t>& bytes, const std::string& systemDir, std::string* error) {
  ImageError why;
  std::optional<SongImage> image = SongImage::parse(bytes, &why);
  if (!image) {
    *error = "byte " + std::to_string(why.offset) + ": " + why.message;
    return std::nullopt;
  }
  SongEngine engine;
  EngineOptions options;
  options.systemDir = systemDir;
  if (!engine.loadSong(*image, options, error)) return std::nullopt;
  // Sized for the longest row, so every renderBlock call below fits in `block`.
  engine.createBuffers(image->maxSamplesPerRow());
  engine.setThreads(allCores());
  Audio audio;
  // Presized from the image's row lengths; the resize inside the loop only grows it if a row
  // renders more frames than that, and the final resize trims to the frames actually written.
  audio.samples.resize(2 * image->framesForRows(image->songRows()));
  std::vector<float> block(2 * static_cast<size_t>(image->maxSamplesPerRow()));
  size_t at = 0;
  for (uint32_t row = 0; row < image->songRows(); ++row) {
    // The row is advanced before its frame count is read, so `frames` is the length of the row
    // just entered.
    engine.advanceRow();
    const int frames = engine.samplesPerRow();
    engine.renderBlock(block.data(), frames);
    audio.samples.resize(std::max(audio.samples.size(), at + 2 * static_cast<size_t>(frames)));
    engine.toInt16(block.data(), audio.samples.data() + at, 2 * frames);
    at += 2 * static_cast<size_t>(frames);
  }
  audio.samples.resize(at);
  return audio;
}

std::vector<Span> spansOfSections(const std::vector<song::Section>& sections, const std::vector<uint8_t>& bytes,
                                  size_t frames) {
  ImageError why;
  std::optional<SongImage> image = SongImage::parse(bytes, &why);
  std::vector<Span> spans;
  for (const song::Section& s : sections) {
    // A section starts at its row's frame offset, clamped to `frames`; if the image does not
    // parse, every section starts at frame 0.
    const size_t begin = image ? std::min<size_t>(image->framesForRows(s.row), frames) : 0;
    spans.push_back({s.name, begin, frames, s.row});
  }
  // Each span ends where the next begins; the last keeps `frames` as its end.
  for (size_t i = 0; i + 1 < spans.size(); ++i) spans[i].end = spans[i + 1].begin;
  return spans;
}

std::optional<std::vector<Span>> parseSpans(const std::string& text, size_t frames, std::string* error) {
  std::vector<Span> spans;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t eq = item.find('=');
    char* end = nullptr;
    const double seconds = eq == std::string::npos ? -1 : std::strtod(item.c_str() + eq + 1, &end);
    // Refuses an item with no '=', an empty name, no number, text after the number, or a negative
    // or NaN count of seconds (the negated >= also catches NaN).
    if (eq == std::string::npos || eq == 0 || end == item.c_str() + eq + 1 || *end != 0 || !(seconds >= 0)) {
      *error = "\"" + item + "\" is not a section: write NAME=SECONDS, as drop=35.7";
      return std::nullopt;
    }
    // Seconds become frames rounded to nearest and clamped to the audio: drop=35.7 gives
    // llround(35.7 * 44100) = 1574370.
    const size_t begin = std::min(frames, static_cast<size_t>(std::llround(seconds * kRate)));
    // Starts must strictly increase; because starts past the end clamp to `frames`, two sections
    // that both lie beyond the audio are refused here.
    if (!spans.empty() && begin <= spans.back().begin) {
      *error = "section \"" + item.substr(0, eq) + "\" does not begin after the one before it";
      return std::nullopt;
    }
    spans.push_back({item.substr(0, eq), begin, frames, -1});
  }
  for (size_t i = 0; i + 1 < spans.size(); ++i) spans[i].end = spans[i + 1].begin;
  return spans;
}

namespace {

double windowLoudness(const Audio& audio, size_t begin, size_t end) {
  // Samples are interleaved stereo, so frame `begin` sits at index 2 * begin.
  return measureLoudness(audio.samples.data() + 2 * begin, end - begin).integratedLufs;
}

}  // namespace

SongFigures measureSong(const Audio& audio, const std::vector<Span>& spans) {
  SongFigures song;
  song.whole = measureLoudness(audio.samples.data(), audio.frames());
  for (const Span& span : spans) {
    SectionFigures s;
    s.span = span;
    const int16_t* at = audio.samples.data() + 2 * span.begin;
    // Relies on begin <= end <= audio.frames(), which both span builders produce by clamping to
    // `frames`.
    const size_t n = span.end - span.begin;
    s.loudness = measureLoudness(at, n);
    s.spectrum = measureSpectrum(at, n);
    double peak = 0, sum = 0;
    for (size_t i = 0; i < 2 * n; ++i) {
      const double v = at[i] / 32768.0;
      peak = std::max(peak, std::fabs(v));
      sum += v * v;
    }
    // Peak in dBFS minus RMS in dBFS over both channels; a silent or empty span has peak 0 and
    // gets 0 instead of a log of zero.
    s.crest = peak > 0 ? 20 * std::log10(peak) - 10 * std::log10(sum / (2 * n)) : 0;
    constexpr size_t kLift = 4 * kRate;
    // Compares the loudness of the 4 s (176400 frames) after the section start with the 4 s before
    // it; NaN when either window would leave the audio, which includes any section starting in the
    // first 4 s.
    s.lift = span.begin >= kLift && span.begin + kLift <= audio.frames()
                 ? windowLoudness(audio, span.begin, span.begin + kLift) - windowLoudness(audio, span.begin - kLift, span.begin)
                 : NAN;
    song.sections.push_back(std::move(s));
  }
  return song;
}

}  // namespace lanterns::analysis
