// Reading sample headers and 16-bit sample data from a SoundFont 2 file, checking every bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanterns::kbx {

struct Sf2Sample {
  std::string name;
  uint32_t start = 0;      // in sample points of the smpl chunk
  uint32_t end = 0;        // one past the last point
  uint32_t loopStart = 0;  // absolute, as stored
  uint32_t loopEnd = 0;    // absolute, the first point after the loop
  uint32_t rate = 0;
  int rootKey = 60;        // from an instrument zone's overriding root key, else the header's pitch
  uint16_t link = 0;
  uint16_t type = 0;       // 1 mono, 2 right, 4 left, 8 linked; 0x8000 marks ROM samples

  bool isRight() const { return (type & 0x7FFF) == 2; }
  bool isLeft() const { return (type & 0x7FFF) == 4; }
};

class Sf2File {
 public:
  Sf2File() = default;
  Sf2File(const Sf2File&) = delete;
  Sf2File& operator=(const Sf2File&) = delete;
  Sf2File(Sf2File&& other) noexcept;
  ~Sf2File();

  // Opens and checks the RIFF structure and the sample headers; on a fault fills `error`.
  static std::optional<Sf2File> open(const std::string& path, std::string* error);

  const std::vector<Sf2Sample>& samples() const { return samples_; }
  // Index of the sample header named `name`, or -1.
  int find(const std::string& name) const;
  // The 16-bit points start .. end of a sample (already checked to lie inside the smpl chunk).
  bool readPoints(const Sf2Sample& sample, std::vector<int16_t>* out, std::string* error) const;

 private:
  int fd_ = -1;
  std::string path_;
  uint64_t smplAt_ = 0;      // file offset of the smpl chunk's data
  uint64_t smplPoints_ = 0;  // points in it
  std::vector<Sf2Sample> samples_;
};

}  // namespace lanterns::kbx
