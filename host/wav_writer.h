// A 16-bit stereo 44100 Hz WAV file written under a temporary name and renamed when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lanterns {

class WavWriter {
 public:
  static constexpr int kHeaderBytes = 44;

  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // An unfinished file is removed, so no file claims to be complete when it is not.
  ~WavWriter() { abandon(); }

  // Creates "<path>.part" and writes the 44-byte header template; "-" writes to standard output.
  // With `knownFrames` > 0 the header carries that length from the start, so that a stream
  // that cannot be patched afterwards (a pipe, standard output) is right as it is written.
  bool open(const std::string& path, uint64_t knownFrames = 0);
  // Appends interleaved left/right samples (2 per frame).
  bool write(const int16_t* samples, size_t frames);
  // Patches the two sizes, closes the file and moves it to its final name.
  bool finish();
  // Removes the unfinished file.
  void abandon();

  const std::string& error() const { return error_; }
  uint64_t framesWritten() const { return frames_; }

  // The header template with its two sizes: RIFF size = data + 36, data = frames x 4.
  static void makeHeader(uint8_t out[kHeaderBytes], uint32_t dataBytes);

 private:
  bool fail(const std::string& what);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string partPath_;
  std::string error_;
  uint64_t frames_ = 0;
  uint64_t knownFrames_ = 0;
  bool stdout_ = false;
};

}  // namespace lanterns
