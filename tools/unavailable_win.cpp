// The pieces of kbx that need libraries Debian does not build for Windows: each says so plainly.
#include <cstdio>

#include "tools/gsm_wav.h"
#include "tools/kbx_commands.h"
#include "tools/loudness_meter.h"

namespace lanterns {

namespace {
constexpr const char* kNoWavReader = "reading WAV samples is not available in this build (Windows)";
}  // namespace

// Every call fails whatever samples are given, storing the message through error, so callers must
// pass a non-null pointer.
std::optional<std::vector<int16_t>> toSlotSamples(const std::vector<float>&, int, int, std::string* error) {
  *error = kNoWavReader;
  return std::nullopt;
}

// Prefixes the path so the caller can tell which file failed, e.g. "a.wav: reading WAV samples…".
std::optional<GsmSlot> encodeWavFile(const std::string& path, std::string* error) {
  *error = path + ": " + kNoWavReader;
  return std::nullopt;
}

// The meter keeps no data: add discards its samples and figures returns a value-initialised
// LoudnessFigures.
struct LoudnessMeter::State {};
LoudnessMeter::LoudnessMeter() : shortTermMax_(0) {}
LoudnessMeter::~LoudnessMeter() = default;
void LoudnessMeter::add(const int16_t*, size_t) {}
LoudnessFigures LoudnessMeter::figures() const { return {}; }

}  // namespace lanterns

namespace lanterns::kbx {

void addAnalyzeCommand(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("analyze", "Measure a song per section (not available in this build)");
  // Accepts any arguments the user gives, so parsing does not reject them before the callback
  // prints its message.
  cmd->allow_extras();
  cmd->callback([] {
    std::fprintf(stderr, "kbx analyze: not available in this build (Windows): it needs libebur128 and FFTW\n");
    // Writes through the returned reference so the program ends with failure status 1.
    exitStatus() = 1;
  });
}

void addBankCommand(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("bank", "Build the sound bank (not available in this build)");
  cmd->allow_extras();
  cmd->callback([] {
    std::fprintf(stderr, "kbx bank: not available in this build (Windows): it needs libsamplerate; the bank ships "
                         "beside the programs in system\\drivers\\gm.dls\n");
    exitStatus() = 1;
  });
}

}  // namespace lanterns::kbx
