// Reads the sample at a byte offset of the sound bank file, bounded by what the file holds.
#include "instruments/sound_bank_file.h"

#include <algorithm>
#include <filesystem>

#include "host/file_read.h"

namespace lanterns {

std::vector<std::string> soundBankPaths(const std::string& systemDir) {
  const std::filesystem::path dir(systemDir);
  // Written with forward slashes on every platform (Windows takes them too), so messages agree.
  return {(dir / "drivers" / "gm.dls").generic_string(), (dir / "drivers" / "etc" / "gm.dls").generic_string()};
}

bool BankSample::read(const std::string& path, uint32_t offset) {
  const int fd = open(path.c_str(), kReadFlags);
  if (fd < 0) return false;
  struct stat st {};
  // Only a regular file counts as the bank: a folder, a pipe or a device does not "open".
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    closeFile(fd);
    return false;
  }
  loaded_ = true;
  count_ = 0;
  samples_.clear();
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (offset < size) {
    uint8_t len[4] = {};
    readAt(fd, len, 4, offset);
    const uint32_t length = static_cast<uint32_t>(len[0]) | (static_cast<uint32_t>(len[1]) << 8) |
                            (static_cast<uint32_t>(len[2]) << 16) | (static_cast<uint32_t>(len[3]) << 24);
    count_ = length / 2;
    // The allocation covers only the bytes the file holds after the length field.
    const uint64_t dataAt = uint64_t{offset} + 4;
    const uint64_t held = size > dataAt ? size - dataAt : 0;
    const uint64_t bytes = std::min<uint64_t>(uint64_t{count_} * 2, held);
    std::vector<uint8_t> raw(static_cast<size_t>(bytes), 0);
    readAt(fd, raw.data(), raw.size(), dataAt);
    samples_.assign(static_cast<size_t>((bytes + 1) / 2), 0);
    for (size_t i = 0; i < raw.size(); ++i) {
      const uint16_t byte = static_cast<uint16_t>(raw[i]) << ((i & 1) * 8);
      samples_[i / 2] = static_cast<int16_t>(static_cast<uint16_t>(samples_[i / 2]) | byte);
    }
  }
  closeFile(fd);
  return true;
}

int BankSample::readFirst(const std::vector<std::string>& paths, uint32_t offset) {
  for (size_t i = 0; i < paths.size(); ++i) {
    if (read(paths[i], offset)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace lanterns
