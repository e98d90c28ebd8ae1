// Reads an image file whole (refusing anything larger than an image can be) and checks it.
#include "tools/image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lanterns::kbx {

namespace {
// No valid image comes near this: 255 devices of at most 65535 rows of 39 columns, plus banks.
constexpr long kMaxImageBytes = 256L << 20;
}  // namespace

std::optional<SongImage> loadImageFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "kbx: %s: cannot open: %s\n", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > static_cast<size_t>(kMaxImageBytes)) {
      std::fclose(f);
      std::fprintf(stderr, "kbx: %s: larger than any song image can be\n", path.c_str());
      return std::nullopt;
    }
  }
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) {
    std::fprintf(stderr, "kbx: %s: cannot read\n", path.c_str());
    return std::nullopt;
  }
  ImageError error;
  std::optional<SongImage> image = SongImage::parse(std::move(bytes), &error);
  if (!image) {
    std::fprintf(stderr, "kbx: %s: byte %zu: %s\n", path.c_str(), error.offset, error.message.c_str());
  }
  return image;
}

}  // namespace lanterns::kbx
