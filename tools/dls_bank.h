// The project's sound bank: a DLS Level 1 file of 16-bit mono waves at 44100 Hz, written and listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanterns::kbx {

struct BankWave {
  std::string name;
  int rootKey = 60;        // key at which the wave sounds at its stored speed
  uint32_t loopStart = 0;  // in samples
  uint32_t loopEnd = 0;    // first sample after the loop; equal to loopStart when there is none
  std::vector<int16_t> samples;
};

// One instrument per wave (program = wave index), a pool table, the wave pool and the bank's INFO.
std::vector<uint8_t> writeDlsBank(const std::vector<BankWave>& waves, const std::string& bankName,
                                  const std::string& copyright);

// What `kbx bank --list` shows of a wave, read back from the file.
struct BankListing {
  std::string name;
  uint32_t dataOffset = 0;  // byte offset of the data chunk's size field: what a song image holds
  uint32_t sampleCount = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  int rootKey = 60;
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
};

// Walks a DLS file's wave pool; on a fault fills `error` (with the byte where it lies).
std::optional<std::vector<BankListing>> listDlsBank(const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace lanterns::kbx
