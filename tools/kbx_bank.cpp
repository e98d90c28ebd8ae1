// kbx bank: builds the project's DLS sound bank from the General MIDI SoundFont, lists one, or
// extracts one SoundFont sample as a short WAV file (the stored songs' one-shots).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/bank_builder.h"
#include "tools/dls_bank.h"
#include "tools/sf2_file.h"
#include "tools/kbx_commands.h"

namespace lanterns::kbx {

namespace {

// Offsets into a bank are 32-bit; no bank of the project comes near this size.
constexpr long kMaxBankBytes = 512L << 20;

// `seconds` defaults to 2. A `fade` of 0 means a plain cut with a 10 ms ramp instead of a
// loop-and-fade tail.
struct BankArgs {
  std::string soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  std::string output;
  std::string list;
  std::string extract;
  double seconds = 2.0;
  double fade = 0;
};

// Appends the file to `*bytes` in 64 KiB chunks and gives up once the total passes kMaxBankBytes.
// On any failure it prints the reason and returns false, and `*bytes` may hold a partial read.
bool readWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "kbx: %s: cannot open: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (bytes->size() > static_cast<size_t>(kMaxBankBytes)) {
      std::fclose(f);
      std::fprintf(stderr, "kbx: %s: larger than a sound bank can be\n", path.c_str());
      return false;
    }
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) std::fprintf(stderr, "kbx: %s: cannot read\n", path.c_str());
  return !failed;
}

// Reads the whole DLS file and prints one row per wave. Reading or parsing faults return 2.
int runList(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!readWhole(path, &bytes)) return 2;
  std::string error;
  const std::optional<std::vector<BankListing>> waves = listDlsBank(bytes, &error);
  if (!waves) {
    std::fprintf(stderr, "kbx: %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  std::printf("%-3s %-16s %10s %9s %10s %10s %4s\n", "#", "name", "offset", "samples", "loop start", "loop end", "key");
  for (size_t i = 0; i < waves->size(); ++i) {
    const BankListing& w = (*waves)[i];
    std::printf("%-3zu %-16s %10u %9u %10u %10u %4d", i, w.name.c_str(), w.dataOffset, w.sampleCount, w.loopStart,
                w.loopEnd, w.rootKey);
    // Only PCM (format tag 1), mono, 44100 Hz, 16-bit waves pass without a note; any other
    // combination gets one.
    if (w.formatTag != 1 || w.channels != 1 || w.rate != 44100 || w.bits != 16) {
      std::printf("  (format %u, %u channels, %u Hz, %u bits: not what the sampler plays)", w.formatTag, w.channels,
                  w.rate, w.bits);
    }
    std::printf("\n");
  }
  return 0;
}

// Opens the SoundFont, picks the waves named by bankChoices, serialises them as a DLS bank and
// writes it out. An unusable SoundFont returns 2; a write failure returns 1.
int runBuild(const BankArgs& args) {
  std::string error;
  std::optional<Sf2File> sf = Sf2File::open(args.soundFont, &error);
  if (!sf) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.soundFont.c_str(), error.c_str());
    return 2;
  }
  std::vector<BankWave> waves;
  if (!buildBankWaves(*sf, bankChoices(), &waves, &error)) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.soundFont.c_str(), error.c_str());
    return 2;
  }
  const std::vector<uint8_t> bytes =
      writeDlsBank(waves, "Lanterns sound bank", "Samples from the Fluid (R3) General MIDI SoundFont, MIT license");
  // The bank is written to a ".part" file and renamed over the target only when complete, so a
  // failed write leaves no half-written bank under the output name.
  const std::string part = args.output + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "kbx: %s: cannot create: %s\n", part.c_str(), std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked because buffered bytes are flushed only there. The rename runs only when
  // both the close and the write succeeded, and the part file is removed on any failure.
  if (std::fclose(f) != 0 || !written || std::rename(part.c_str(), args.output.c_str()) != 0) {
    std::fprintf(stderr, "kbx: %s: cannot write: %s\n", args.output.c_str(), std::strerror(errno));
    std::remove(part.c_str());
    return 1;
  }
  std::printf("%s: %zu waves, %zu bytes\n", args.output.c_str(), waves.size(), bytes.size());
  return 0;
}

// Writes the low `bytes` bytes of `v`, least significant first. For example, v = 0x1234 with 2
// bytes pushes 0x34, then 0x12.
void putLe(std::vector<uint8_t>* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A mono 16-bit WAV file at the sample's own rate, cut to `seconds` with a 10 ms fade at the cut.
// With `fade`, a looped sample shorter than `seconds` plays its loop on up to `seconds`, and the
// last `fade` seconds die away, as a struck note does.
int runExtract(const BankArgs& args) {
  std::string error;
  std::optional<Sf2File> sf = Sf2File::open(args.soundFont, &error);
  if (!sf) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.soundFont.c_str(), error.c_str());
    return 2;
  }
  const int index = sf->find(args.extract);
  if (index < 0) {
    std::fprintf(stderr, "kbx: %s: no sample named \"%s\"\n", args.soundFont.c_str(), args.extract.c_str());
    return 2;
  }
  const Sf2Sample& sample = sf->samples()[index];
  std::vector<int16_t> points;
  // A rate of 0 is refused up front, because both the kept length and the fade length are scaled
  // by the rate.
  if (sample.rate == 0 || !sf->readPoints(sample, &points, &error)) {
    std::fprintf(stderr, "kbx: %s: sample \"%s\": %s\n", args.soundFont.c_str(), args.extract.c_str(),
                 sample.rate == 0 ? "its rate is 0" : error.c_str());
    return 2;
  }
  // The length is clamped to 0.01..60 seconds. For example, 2.0 s at 44100 Hz keeps 88200 points.
  const size_t keep = static_cast<size_t>(std::clamp(args.seconds, 0.01, 60.0) * sample.rate);
  if (args.fade > 0) {
    // A loop counts only if it lies inside the sample and spans at least 16 points. Loop points
    // are absolute, so they are made relative to `start` below.
    const bool looped = sample.loopStart >= sample.start && sample.loopEnd <= sample.end &&
                        sample.loopEnd >= sample.loopStart + 16;
    if (looped && points.size() < keep) {
      const size_t from = sample.loopStart - sample.start, length = sample.loopEnd - sample.loopStart;
      // The sample is cut at its loop end, then the loop body is repeated. For example, with from
      // = 100 and length = 50, point 150 copies point 100 + (150 - 100) % 50 = 100, the loop's
      // first point.
      points.resize(sample.loopEnd - sample.start);
      while (points.size() < keep) points.push_back(points[from + (points.size() - from) % length]);
    }
    points.resize(std::min(points.size(), keep));
    // The fade can be no longer than the sound itself.
    const size_t span = std::min(points.size(), static_cast<size_t>(args.fade * sample.rate));
    for (size_t i = 0; i < span; ++i) {
      // A raised-cosine curve: the first faded point keeps almost full gain, and at i = span - 1
      // the cosine reaches -1, so the last point becomes silent.
      const double gain = 0.5 + 0.5 * std::cos(M_PI * static_cast<double>(i + 1) / span);
      int16_t& p = points[points.size() - span + i];
      p = static_cast<int16_t>(std::lround(p * gain));
    }
  } else if (points.size() > keep) {
    // Without `--fade`, a sound is touched only when it is longer than `keep`. It is then cut, and
    // its last rate/100 points (441 at 44100 Hz) ramp down linearly from full to 1/441.
    points.resize(keep);
    const size_t fade = std::min<size_t>(keep, sample.rate / 100);
    for (size_t i = 0; i < fade; ++i) {
      const size_t at = keep - fade + i;
      points[at] = static_cast<int16_t>(points[at] * static_cast<double>(fade - i) / fade);
    }
  }
  std::vector<uint8_t> wav;
  // Each point takes 2 bytes. The RIFF size counts the 36 header bytes after the size field, plus
  // the data.
  const uint32_t data = static_cast<uint32_t>(points.size() * 2);
  for (char c : std::string("RIFF")) wav.push_back(static_cast<uint8_t>(c));
  putLe(&wav, data + 36, 4);
  for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
  // The "fmt " chunk is 16 bytes long. The byte rate is rate × 2, and each frame is one 2-byte,
  // 16-bit sample.
  putLe(&wav, 16, 4);
  putLe(&wav, 1, 2);  // PCM
  putLe(&wav, 1, 2);  // mono
  putLe(&wav, sample.rate, 4);
  putLe(&wav, sample.rate * 2, 4);
  putLe(&wav, 2, 2);
  putLe(&wav, 16, 2);
  for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
  putLe(&wav, data, 4);
  // Casting to uint16_t keeps the two's-complement bit pattern, so negative points are stored
  // correctly.
  for (int16_t p : points) putLe(&wav, static_cast<uint16_t>(p), 2);
  std::FILE* f = std::fopen(args.output.c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
  if (f == nullptr || std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "kbx: %s: cannot write: %s\n", args.output.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("%s: \"%s\", %zu points at %u Hz, root key %d\n", args.output.c_str(), sample.name.c_str(),
              points.size(), sample.rate, sample.rootKey);
  return 0;
}

}  // namespace

// Checked in order: `--extract` runs only when `-o` is also given, then `--list`, then `-o` alone
// builds a bank. `--extract` without `-o` ends in the usage message with status 2.
void addBankCommand(CLI::App& app) {
  auto args = std::make_shared<BankArgs>();
  CLI::App* cmd = app.add_subcommand("bank", "Build the sound bank (DLS) from the General MIDI SoundFont, or list one");
  cmd->add_option("-o,--output", args->output, "DLS file to write");
  cmd->add_option("--soundfont", args->soundFont, "SoundFont 2 file to take the samples from")->capture_default_str();
  cmd->add_option("--list", args->list, "List the waves of a DLS file: name, byte offset, samples, loop points");
  cmd->add_option("--extract", args->extract, "Write the SoundFont sample NAME to the WAV file given by -o");
  cmd->add_option("--seconds", args->seconds, "Longest extracted sound in seconds")->capture_default_str();
  cmd->add_option("--fade", args->fade,
                  "Fade the extracted sound's last SECONDS out; a looped sample plays its loop on up to --seconds")
      ->check(CLI::Range(0.0, 60.0));
  cmd->callback([args, cmd] {
    if (!args->extract.empty() && !args->output.empty()) {
      exitStatus() = runExtract(*args);
    } else if (!args->list.empty()) {
      exitStatus() = runList(args->list);
    } else if (!args->output.empty()) {
      exitStatus() = runBuild(*args);
    } else {
      std::fprintf(stderr, "kbx bank: give -o FILE to build a bank or --list FILE to list one\n%s",
                   cmd->help().c_str());
      exitStatus() = 2;
    }
  });
}

}  // namespace lanterns::kbx
