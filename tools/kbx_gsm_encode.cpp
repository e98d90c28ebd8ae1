// kbx gsm-encode: a WAV file into a stored sample slot record for a sample player's bank.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/gsm_wav.h"
#include "tools/kbx_commands.h"

namespace lanterns::kbx {

namespace {

struct GsmEncodeArgs {
  std::string input;
  std::string output;
  // The slot is kept as text so that numberOption can reject anything outside 0..9 with a usage
  // error.
  std::string slot = "0";
};

// A bad slot or an unusable WAV returns 2. A failure to create or write the record returns 1, and
// a partly written record is removed.
int runGsmEncode(const GsmEncodeArgs& args) {
  const std::optional<int64_t> slotIndex = numberOption("--slot", args.slot, 0, 9, "a slot index");
  if (!slotIndex) return 2;
  const int slotNumber = static_cast<int>(*slotIndex);
  std::string error;
  std::optional<GsmSlot> slot = encodeWavFile(args.input, &error);
  if (!slot) {
    std::fprintf(stderr, "kbx: %s\n", error.c_str());
    return 2;
  }
  const std::vector<uint8_t> record = slotRecordBytes(slotNumber, *slot);
  std::FILE* f = std::fopen(args.output.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "kbx: %s: cannot create\n", args.output.c_str());
    return 1;
  }
  const bool written = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "kbx: %s: cannot write\n", args.output.c_str());
    std::remove(args.output.c_str());
    return 1;
  }
  // The block count is the encoded size divided by kGsmBlockBytes. The duration printed is blocks
  // × kGsmBlockSamples / kGsmRate seconds.
  const size_t blocks = slot->blocks.size() / kGsmBlockBytes;
  std::printf("%s: slot %d, %zu blocks (%zu bytes), %u decoded bytes, %.3f s at %d Hz\n", args.output.c_str(),
              slotNumber, blocks, slot->blocks.size(), slot->decodedSize,
              static_cast<double>(blocks * kGsmBlockSamples) / kGsmRate, kGsmRate);
  return 0;
}

}  // namespace

void addGsmEncodeCommand(CLI::App& app) {
  auto args = std::make_shared<GsmEncodeArgs>();
  CLI::App* cmd = app.add_subcommand(
      "gsm-encode", "Encode a WAV file as a sample slot record (mono, 22050 Hz, GSM 6.10 in 65-byte blocks)");
  cmd->add_option("IN", args->input, "WAV file to encode")->required();
  cmd->add_option("-o,--output", args->output, "Slot record file to write")->required();
  cmd->add_option("--slot", args->slot, "Slot index stored in the record, 0..9")->capture_default_str();
  cmd->callback([args] { exitStatus() = runGsmEncode(*args); });
}

}  // namespace lanterns::kbx
