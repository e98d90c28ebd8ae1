// Connects the song compiler to the project's GSM encoder and sound bank listing.
#include "tools/song_build_options.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "host/system_dir.h"
#include "tools/dls_bank.h"
#include "tools/gsm_wav.h"

namespace lanterns::song {

namespace {

// The bank's listing, read on the first wave name and kept for the rest of the build.
struct BankCache {
  std::string path;
  // Set before reading, so a failed load is never retried; `fault` then answers every later
  // lookup.
  bool read = false;
  std::string fault;
  std::vector<kbx::BankListing> waves;

  void load() {
    read = true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      fault = "cannot open the sound bank " + path;
      return;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure; files larger than 512 MiB (536870912 bytes) are refused before
    // the buffer is allocated.
    if (size < 0 || size > (std::streamoff{512} << 20)) {
      fault = "the sound bank " + path + " is not a bank of this project";
      return;
    }
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!in) {
      fault = "cannot read the sound bank " + path;
      return;
    }
    std::string why;
    std::optional<std::vector<kbx::BankListing>> list = kbx::listDlsBank(bytes, &why);
    if (!list) {
      fault = path + ": " + why;
      return;
    }
    waves = std::move(*list);
  }
};

}  // namespace

CompileOptions projectCompileOptions(const std::string& bankPath) {
  CompileOptions options;
  options.encodeWav = [](const std::string& path, EncodedSample* out, std::string* error) {
    std::optional<GsmSlot> slot = encodeWavFile(path, error);
    if (!slot) return false;
    // The format block is zero-filled to its fixed size before the slot writes its fields, so any
    // bytes it leaves unwritten are 0.
    out->format.assign(kFormatBlockBytes, 0);
    slot->format.write(out->format.data());
    out->data = std::move(slot->blocks);
    out->decodedSize = slot->decodedSize;
    return true;
  };
  // Shared, so every copy of the findWave function uses one cache and the bank is read at most
  // once per options object.
  auto bank = std::make_shared<BankCache>();
  bank->path = bankPath;
  options.findWave = [bank](const std::string& name, std::string* error) -> std::optional<WaveInfo> {
    if (!bank->read) bank->load();
    if (!bank->fault.empty()) {
      *error = bank->fault + " to find " + "\"" + name + "\" in; build the bank or give offset = N";
      return std::nullopt;
    }
    for (const kbx::BankListing& w : bank->waves) {
      // The first listing with exactly this name wins; names are compared case-sensitively.
      if (w.name == name) return WaveInfo{w.dataOffset, w.sampleCount, w.loopStart, w.loopEnd, w.rootKey};
    }
    std::string names;
    // On a miss the error lists every wave name in the bank, comma-separated.
    for (const kbx::BankListing& w : bank->waves) names += (names.empty() ? "" : ", ") + w.name;
    *error = "the sound bank " + bank->path + " has no wave \"" + name + "\" (it has " + names + ")";
    return std::nullopt;
  };
  return options;
}

std::string defaultBankPath() { return std::string(defaultSystemDir()) + "/drivers/gm.dls"; }

}  // namespace lanterns::song
