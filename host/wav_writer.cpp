// WAV output: header template, sample data, size patch and atomic rename.
#include "host/wav_writer.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>
#include <cstdio>

namespace lanterns {

namespace {

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void WavWriter::makeHeader(uint8_t out[kHeaderBytes], uint32_t dataBytes) {
  std::memcpy(out, "RIFF", 4);
  putU32(out + 4, dataBytes + 36);
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  putU32(out + 16, 16);
  putU16(out + 20, 1);       // PCM
  putU16(out + 22, 2);       // stereo
  putU32(out + 24, 44100);
  putU32(out + 28, 176400);  // bytes per second
  putU16(out + 32, 4);       // block align
  putU16(out + 34, 16);      // bits per sample
  std::memcpy(out + 36, "data", 4);
  putU32(out + 40, dataBytes);
}

namespace {
// Gives the finished file its name, replacing a file of that name as rename does on Linux
// (Windows' rename refuses an existing target).
bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = EACCES;
  return false;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}
}  // namespace

bool WavWriter::fail(const std::string& what) {
  error_ = what + " " + path_ + ": " + std::strerror(errno);  // before cleanup changes errno
  abandon();
  return false;
}

bool WavWriter::open(const std::string& path, uint64_t knownFrames) {
  abandon();
  path_ = path;
  frames_ = 0;
  knownFrames_ = knownFrames;
  if (knownFrames * 4 > 0xFFFFFFFFull - 36) {
    errno = EFBIG;
    return fail("too long for a WAV file:");
  }
  stdout_ = path == "-";
  if (stdout_) {
    path_ = "standard output";
    partPath_.clear();
    file_ = stdout;
#ifdef _WIN32
    // Samples, not text: no newline translation.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    uint8_t header[kHeaderBytes];
    makeHeader(header, static_cast<uint32_t>(knownFrames * 4));
    if (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes) return fail("cannot write");
    return true;
  }
  // A device or pipe (/dev/stdout, /dev/null) is written in place; a regular file is written
  // under a temporary name so that an unfinished render never takes the final name.
  struct stat st = {};
  const bool special = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  partPath_ = special ? std::string() : path + ".part";
  file_ = std::fopen(special ? path.c_str() : partPath_.c_str(), "wb");
  if (file_ == nullptr) return fail("cannot create");
  uint8_t header[kHeaderBytes];
  // The template's sizes until the end, unless the length is known.
  makeHeader(header, knownFrames > 0 ? static_cast<uint32_t>(knownFrames * 4) : 1344000);
  if (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes) return fail("cannot write");
  return true;
}

bool WavWriter::write(const int16_t* samples, size_t frames) {
  if (file_ == nullptr) return false;
  // The file is little-endian; so is every machine this builds for.
  if (std::fwrite(samples, 4, frames, file_) != frames) return fail("cannot write");
  frames_ += frames;
  return true;
}

bool WavWriter::finish() {
  if (file_ == nullptr) return false;
  const uint64_t dataBytes = frames_ * 4;
  if (dataBytes > 0xFFFFFFFFull - 36) {
    errno = EFBIG;
    return fail("too long for a WAV file:");
  }
  if (knownFrames_ > 0 && frames_ != knownFrames_) {
    errno = EIO;
    return fail("wrote another length than its header gives to");
  }
  uint8_t header[kHeaderBytes];
  makeHeader(header, static_cast<uint32_t>(dataBytes));
  if (std::fflush(file_) != 0) return fail("cannot write");
  if (stdout_) {
    // Its header was right from the start; standard output may be appending to a file, where
    // seeking back would not reach the header.
    file_ = nullptr;
    return true;
  }
  // A pipe cannot seek back: it keeps the template sizes, as a stream reader expects.
  if (std::fseek(file_, 0, SEEK_SET) == 0 &&
      (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes || std::fflush(file_) != 0)) {
    return fail("cannot write");
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return fail("cannot write");
  if (!partPath_.empty() && !replaceFile(partPath_, path_)) {
    return fail("cannot rename the finished file to");
  }
  partPath_.clear();
  return true;
}

void WavWriter::abandon() {
  if (file_ != nullptr) {
    if (!stdout_) std::fclose(file_);
    file_ = nullptr;
  }
  if (!partPath_.empty()) {
    std::remove(partPath_.c_str());
    partPath_.clear();
  }
}

}  // namespace lanterns
