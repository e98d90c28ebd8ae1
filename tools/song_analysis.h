// What kbx analyze measures: a song's audio, from a WAV or rendered from a source, cut into its
// sections, each with its loudness, peaks, octave bands and stereo figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/loudness_meter.h"
#include "tools/song_compiler.h"
#include "tools/spectrum_bands.h"

namespace lanterns::analysis {

inline constexpr int kRate = 44100;

// Interleaved 16-bit stereo at 44100 Hz.
struct Audio {
  std::vector<int16_t> samples;
  size_t frames() const { return samples.size() / 2; }
};

// A section's bounds in frames and, when it came from a source, its first row.
struct Span {
  std::string name;
  size_t begin = 0, end = 0;
  int64_t row = -1;
};

struct SectionFigures {
  Span span;
  LoudnessFigures loudness;
  double crest = 0;  // sample peak over RMS, in dB
  // Loudness of the section's first 4 s over the 4 s before it; NaN for the first section.
  double lift = 0;
  SpectrumFigures spectrum;
};

struct SongFigures {
  LoudnessFigures whole;
  std::vector<SectionFigures> sections;
};

// Reads a WAV file of 16-bit (or any PCM) audio at 44100 Hz, mono or stereo.
std::optional<Audio> readWav(const std::string& path, std::string* error);

// Renders a compiled image with every row, exactly as kbx render writes it.
std::optional<Audio> renderImage(const std::vector<uint8_t>& image, const std::string& systemDir, std::string* error);

// The sections of a compiled source as frame spans (with `image` giving the rows' lengths);
// the last one ends at `frames`.
std::vector<Span> spansOfSections(const std::vector<song::Section>& sections, const std::vector<uint8_t>& image,
                                  size_t frames);

// Parses "NAME=SECONDS[,NAME=SECONDS...]" into spans ending at `frames`.
std::optional<std::vector<Span>> parseSpans(const std::string& text, size_t frames, std::string* error);

SongFigures measureSong(const Audio& audio, const std::vector<Span>& spans);

}  // namespace lanterns::analysis
