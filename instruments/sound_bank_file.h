// Finding the General MIDI sound bank under the system folder and reading one sample from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lanterns {

// The two places, in search order, where the bank file may lie under `systemDir`.
std::vector<std::string> soundBankPaths(const std::string& systemDir);

// One recorded sound: a u32 byte length L at the offset, then L bytes of 16-bit mono samples.
// `count` is L / 2 as the file states it; only the samples the file really holds are kept, so a
// bad length allocates nothing and every read past what was kept yields 0.
class BankSample {
 public:
  // Whether a bank file was opened (even if the offset held nothing).
  bool loaded() const { return loaded_; }
  uint32_t count() const { return count_; }
  size_t stored() const { return samples_.size(); }
  int16_t at(int64_t i) const {
    return i >= 0 && static_cast<uint64_t>(i) < samples_.size() ? samples_[static_cast<size_t>(i)] : 0;
  }

  // Reads the sample at `offset` of the regular file `path`; false (nothing loaded) when the
  // file cannot be opened. Short reads are not errors: what the file does not hold stays zero.
  bool read(const std::string& path, uint32_t offset);
  // Tries every path in order and reads from the first that opens; returns its index or -1.
  int readFirst(const std::vector<std::string>& paths, uint32_t offset);

 private:
  bool loaded_ = false;
  uint32_t count_ = 0;
  std::vector<int16_t> samples_;
};

}  // namespace lanterns
