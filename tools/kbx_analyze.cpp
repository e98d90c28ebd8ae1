// kbx analyze: a song's figures per section (loudness, peaks, octave bands, stereo) from a WAV
// file or from a source, which is compiled and rendered in memory.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/system_dir.h"
#include "tools/kbx_commands.h"
#include "tools/song_analysis.h"
#include "tools/song_build_options.h"
#include "tools/song_harmony.h"

namespace lanterns::kbx {

namespace {

using analysis::SectionFigures;
using analysis::Span;

// Options filled in by the command line parser. The bank and system folder start at the project
// defaults, and an empty `sections` means the sections come from the compiled source, or none for
// a WAV.
struct AnalyzeArgs {
  std::string input;
  std::string sections;
  std::string bank = song::defaultBankPath();
  std::string systemDir = defaultSystemDir();
  std::vector<std::string> solo, mute;
  bool json = false;
};

// Decides by content, not by extension: only a file whose first four bytes read "RIFF" counts as a
// WAV. A missing file or one shorter than four bytes fails the stream check and is treated as a
// source, so the compiler reports it.
bool isWav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char magic[4] = {};
  f.read(magic, 4);
  return f && std::string(magic, 4) == "RIFF";
}

// A compiled source, or nothing after its errors are printed.
std::optional<song::CompileResult> compileSource(const std::string& path, const AnalyzeArgs& args) {
  // The project's options for the chosen bank come first, then the solo and mute lists are laid
  // over them, so `--solo` and `--mute` change only what this compile renders.
  song::CompileOptions options = song::projectCompileOptions(args.bank);
  options.solo = args.solo;
  options.mute = args.mute;
  song::CompileResult r = song::compileSongFile(path, options);
  // Warnings are not printed here; only errors stop the analysis.
  if (r.errors.empty()) return r;
  for (const song::Diagnostic& d : r.errors) std::fprintf(stderr, "%s\n", song::formatDiagnostic(d).c_str());
  std::fprintf(stderr, "kbx: %s: %zu error%s; nothing analysed\n", path.c_str(), r.errors.size(),
               r.errors.size() == 1 ? "" : "s");
  return std::nullopt;
}

// Frames are rounded to tenths of a second, then split into minutes, seconds and tenths. For
// example, 754 tenths gives 754/600 = 1, 754/10 % 60 = 15 and 754 % 10 = 4, printed as "1:15.4".
std::string timeText(size_t frames) {
  const long tenths = std::lround(static_cast<double>(frames) / (analysis::kRate / 10));
  char t[32];
  std::snprintf(t, sizeof t, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return t;
}

// A figure for people: "-" where there is none (silence, or no stretch before a lift).
std::string num(double v, const char* format = "%.1f") {
  // Both NaN and infinities count as "none".
  if (!std::isfinite(v)) return "-";
  char t[32];
  std::snprintf(t, sizeof t, format, v);
  return t;
}

// A figure for JSON: null where there is none.
std::string jnum(double v) {
  if (!std::isfinite(v)) return "null";
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", v);
  return t;
}

// Escapes quotes and backslashes and drops control characters below 0x20. Bytes with the high bit
// set are kept, because the test casts to unsigned char first.
std::string jstr(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

void printText(const std::string& input, const analysis::SongFigures& song, size_t frames) {
  std::printf("%s: %s, integrated %s LUFS, short-term max %s LUFS, true peak %s dBTP\n", input.c_str(),
              timeText(frames).c_str(), num(song.whole.integratedLufs).c_str(),
              num(song.whole.shortTermMaxLufs).c_str(), num(song.whole.truePeakDbtp).c_str());
  // The name column is at least as wide as the "section" heading, which is 7 characters, and
  // widens to fit the longest section name.
  size_t w = 7;
  for (const SectionFigures& s : song.sections) w = std::max(w, s.span.name.size());
  const int width = static_cast<int>(w);
  // "bass-ln" is the bass band's level less its tilt line. The "r177-354" column reads the
  // correlation of octave index 3, so it needs at least four octave bands.
  std::printf("\n%-*s  %7s %6s %6s %6s %6s %6s %8s %7s %6s\n", width, "section", "start", "LUFS", "STmax", "dBTP",
              "crest", "lift", "bass-ln", "r177-354", "mono");
  for (const SectionFigures& s : song.sections) {
    std::printf("%-*s  %7s %6s %6s %6s %6s %6s %8s %7s %6s\n", width, s.span.name.c_str(), timeText(s.span.begin).c_str(),
                num(s.loudness.integratedLufs).c_str(), num(s.loudness.shortTermMaxLufs).c_str(),
                num(s.loudness.truePeakDbtp).c_str(), num(s.crest).c_str(), num(s.lift, "%+.1f").c_str(),
                num(s.spectrum.bass.level - s.spectrum.bass.tilt, "%+.1f").c_str(),
                num(s.spectrum.octaves[3].correlation, "%.2f").c_str(), num(s.spectrum.monoLoss).c_str());
  }
  // Each section gets two rows under the octave centres: each band's level less its tilt line,
  // then each band's left/right correlation.
  std::printf("\noctave bands against the -4 dB/octave line (dB), then left/right correlation\n%-*s ", width, "section");
  // Centres below 1000 Hz print as whole hertz. Higher ones print in kHz with a "k", so 2000
  // becomes "2k".
  for (const double c : kOctaveCentres) std::printf(" %5s", c < 1000 ? num(c, "%.0f").c_str() : (num(c / 1000, "%.0f") + "k").c_str());
  std::printf("\n");
  for (const SectionFigures& s : song.sections) {
    std::printf("%-*s ", width, s.span.name.c_str());
    for (const BandFigures& b : s.spectrum.octaves) std::printf(" %5s", num(b.level - b.tilt, "%+.0f").c_str());
    std::printf("\n%-*s ", width, "");
    for (const BandFigures& b : s.spectrum.octaves) std::printf(" %5s", num(b.correlation, "%.2f").c_str());
    std::printf("\n");
  }
}

// The tilt is written under the key "line", matching the text report's "-4 dB/octave line".
std::string bandJson(const BandFigures& b) {
  return "{\"low\": " + jnum(b.lowHz) + ", \"high\": " + jnum(b.highHz) + ", \"level\": " + jnum(b.level) +
         ", \"line\": " + jnum(b.tilt) + ", \"correlation\": " + jnum(b.correlation) + "}";
}

// The JSON is written by hand. Every array element except the first is preceded by a comma, and
// every number goes through jnum, so a missing figure becomes null.
void printJson(const std::string& input, const analysis::SongFigures& song, size_t frames) {
  std::printf("{\"file\": %s, \"seconds\": %s, \"integrated\": %s, \"shortTermMax\": %s, \"truePeak\": %s,\n \"sections\": [",
              jstr(input).c_str(), jnum(static_cast<double>(frames) / analysis::kRate).c_str(),
              jnum(song.whole.integratedLufs).c_str(), jnum(song.whole.shortTermMaxLufs).c_str(),
              jnum(song.whole.truePeakDbtp).c_str());
  for (size_t i = 0; i < song.sections.size(); ++i) {
    const SectionFigures& s = song.sections[i];
    std::printf("%s\n  {\"name\": %s, ", i ? "," : "", jstr(s.span.name).c_str());
    // "row" appears only for a span tied to a source row. The synthetic "start" span has row -1
    // and leaves the key out.
    if (s.span.row >= 0) std::printf("\"row\": %lld, ", static_cast<long long>(s.span.row));
    std::printf("\"start\": %s, \"end\": %s, \"integrated\": %s, \"shortTermMax\": %s, \"truePeak\": %s, "
                "\"crest\": %s, \"lift\": %s, \"monoLoss\": %s,\n   \"bass\": %s,\n   \"octaves\": [",
                jnum(static_cast<double>(s.span.begin) / analysis::kRate).c_str(),
                jnum(static_cast<double>(s.span.end) / analysis::kRate).c_str(), jnum(s.loudness.integratedLufs).c_str(),
                jnum(s.loudness.shortTermMaxLufs).c_str(), jnum(s.loudness.truePeakDbtp).c_str(), jnum(s.crest).c_str(),
                jnum(s.lift).c_str(), jnum(s.spectrum.monoLoss).c_str(), bandJson(s.spectrum.bass).c_str());
    for (size_t k = 0; k < s.spectrum.octaves.size(); ++k) {
      std::printf("%s%s", k ? ",\n     " : "", bandJson(s.spectrum.octaves[k]).c_str());
    }
    std::printf("]}");
  }
  std::printf("\n]}\n");
}

// Gets audio either by reading a WAV or by compiling and rendering a source. It takes spans from
// the source's sections, or from `--sections`, which replaces them. It then makes sure the spans
// start at frame 0 before measuring. Every refusal returns 2.
int runAnalyze(const AnalyzeArgs& args) {
  std::string error;
  std::optional<analysis::Audio> audio;
  std::vector<Span> spans;
  if (isWav(args.input)) {
    // Solo and mute act only while rendering a source, so they mean nothing for audio that is
    // already mixed.
    if (!args.solo.empty() || !args.mute.empty()) {
      std::fprintf(stderr, "kbx: %s: --solo and --mute need a song source, not a WAV\n", args.input.c_str());
      return 2;
    }
    audio = analysis::readWav(args.input, &error);
  } else {
    std::optional<song::CompileResult> compiled = compileSource(args.input, args);
    if (!compiled) return 2;
    std::fprintf(stderr, "rendering %s...\n", args.input.c_str());
    audio = analysis::renderImage(compiled->image, args.systemDir, &error);
    // Spans are computed only after a successful render, because they are clipped to the rendered
    // frame count.
    if (audio) spans = analysis::spansOfSections(compiled->sections, compiled->image, audio->frames());
    // Held-note clashes are reported on stderr but never stop the analysis.
    for (const std::string& clash : song::heldNoteClashes(*compiled)) {
      std::fprintf(stderr, "%s: %s\n", args.input.c_str(), clash.c_str());
    }
  }
  // `error` was set by whichever of readWav or renderImage failed.
  if (!audio) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.input.c_str(), error.c_str());
    return 2;
  }
  if (!args.sections.empty()) {
    // Sections given as a source (for a WAV rendered from it) or as a list of start times.
    if (args.sections.find('=') == std::string::npos) {
      if (!std::filesystem::is_regular_file(args.sections)) {
        std::fprintf(stderr, "kbx: --sections: \"%s\" is neither a song source nor NAME=SECONDS,...\n",
                     args.sections.c_str());
        return 2;
      }
      // The section source is compiled with solo and mute cleared, so that muting devices cannot
      // change its section rows.
      AnalyzeArgs whole = args;  // the sections' source is only read for its rows
      whole.solo.clear();
      whole.mute.clear();
      std::optional<song::CompileResult> compiled = compileSource(args.sections, whole);
      if (!compiled) return 2;
      spans = analysis::spansOfSections(compiled->sections, compiled->image, audio->frames());
    } else {
      std::optional<std::vector<Span>> parsed = analysis::parseSpans(args.sections, audio->frames(), &error);
      if (!parsed) {
        std::fprintf(stderr, "kbx: --sections: %s\n", error.c_str());
        return 2;
      }
      spans = std::move(*parsed);
    }
  }
  // Any audio before the first span, or all of it when there are no spans, becomes a "start" span
  // with row -1. For example, if the first section begins at frame 88200, "start" covers frames 0
  // to 88200.
  if (spans.empty() || spans.front().begin > 0) spans.insert(spans.begin(), Span{"start", 0, spans.empty() ? audio->frames() : spans.front().begin, -1});
  const analysis::SongFigures figures = analysis::measureSong(*audio, spans);
  if (args.json) printJson(args.input, figures, audio->frames());
  else printText(args.input, figures, audio->frames());
  return 0;
}

}  // namespace

// The arguments live in a shared_ptr captured by the callback, so the option bindings stay valid
// after this function returns. The callback stores runAnalyze's result as the exit status.
void addAnalyzeCommand(CLI::App& app) {
  auto args = std::make_shared<AnalyzeArgs>();
  CLI::App* cmd = app.add_subcommand("analyze", "Measure a song per section: loudness, peaks, octave bands, stereo");
  cmd->add_option("INPUT", args->input, "WAV file (44100 Hz), or a song source to render in memory")->required();
  cmd->add_flag("--json", args->json, "Print the figures as JSON");
  cmd->add_option("--sections", args->sections,
                  "Sections of a WAV: a song source naming them, or NAME=SECONDS,... (default: the source's own)");
  // With the ',' delimiter, "--solo drums,bass" gives two device names, and the option may also be
  // repeated.
  cmd->add_option("--solo", args->solo, "Hear only these devices (and the effects they feed)")->delimiter(',');
  cmd->add_option("--mute", args->mute, "Silence these devices")->delimiter(',');
  cmd->add_option("--bank", args->bank, "Sound bank for compiling sources")->capture_default_str();
  cmd->add_option("--system-dir", args->systemDir, "Folder holding drivers/gm.dls for the granular sampler")
      ->capture_default_str();
  cmd->callback([args] { exitStatus() = runAnalyze(*args); });
}

}  // namespace lanterns::kbx
