// Tells a song image from a song source and a file that is neither, and loads either kind.
#include "tools/song_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/song_build_options.h"
#include "tools/song_compiler.h"

namespace lanterns::kbx {

namespace {

// No valid image comes near this: 255 devices of at most 65535 rows of 39 columns, plus banks.
constexpr size_t kMaxInputBytes = size_t{256} << 20;

// A suffix test that ignores case on the path side only, so `tail` must be given in lower case:
// "SONG.TOML" matches ".toml".
bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  }
  return true;
}

// Text as a source is written: no control bytes other than tab, line feed and carriage return.
bool looksLikeText(const std::vector<uint8_t>& bytes) {
  // DEL (0x7F) also counts as a control byte. Bytes of 0x80 and above pass, so UTF-8 text counts
  // as text, and an empty vector counts as text.
  return std::none_of(bytes.begin(), bytes.end(),
                      [](uint8_t b) { return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F; });
}

// Reads in 64 KiB chunks and gives up once more than kMaxInputBytes have been collected, so a huge
// file is never read whole. Each failure is printed on stderr and yields nothing.
std::optional<std::vector<uint8_t>> readWhole(const std::string& path) {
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
    if (bytes.size() > kMaxInputBytes) {
      std::fclose(f);
      std::fprintf(stderr, "kbx: %s: larger than any song image or source can be\n", path.c_str());
      return std::nullopt;
    }
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells the two apart. It
  // must be read before fclose, because the stream cannot be used afterwards.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) {
    std::fprintf(stderr, "kbx: %s: cannot read: %s\n", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  return bytes;
}

// A compiled source as a SongInput, or nothing; `message` gets the compiler's warnings and, on a
// fault, its errors and a closing line, one per line, for the caller to show where it shows text.
std::optional<SongInput> compiledInput(song::CompileResult result, const std::string& path, std::string* message) {
  // Warnings are gathered first, so they come before the errors or the refusal line in `message`.
  std::string text;
  for (const song::Diagnostic& d : result.warnings) text += song::formatWarning(d) + "\n";
  if (!result.errors.empty()) {
    for (const song::Diagnostic& d : result.errors) text += song::formatDiagnostic(d) + "\n";
    *message = text + "kbx: " + path + ": " + std::to_string(result.errors.size()) + " error" +
               (result.errors.size() == 1 ? "" : "s") + " in the song source";
    return std::nullopt;
  }
  ImageError error;
  // The compiler's bytes go through the same parser as an image file, so a refusal here names a
  // byte offset.
  std::optional<SongImage> image = SongImage::parse(std::move(result.image), &error);
  if (!image) {
    *message = text + "kbx: " + path + ": the compiled image is refused at byte " + std::to_string(error.offset) +
               ": " + error.message;
    return std::nullopt;
  }
  // The last line feed is dropped because compileSource prints the message with its own.
  if (!text.empty()) text.pop_back();
  *message = text;
  return SongInput{std::move(*image), true, std::move(result.deviceNames), std::move(result.sections),
                   std::move(result.inputFiles)};
}

// The file's bytes are taken as the source text unchanged. The message is printed whenever it is
// not empty, so warnings show even when the source compiles.
std::optional<SongInput> compileSource(const std::string& path, const std::vector<uint8_t>& bytes,
                                       const std::string& bankPath) {
  const std::string text(bytes.begin(), bytes.end());
  std::string message;
  std::optional<SongInput> input =
      compiledInput(song::compileSong(text, path, song::projectCompileOptions(bankPath)), path, &message);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return input;
}

}  // namespace

// Looks at the first four bytes at most. A quote or a backslash is also written as \xNN, because
// the result sits inside a double-quoted message; for example, the bytes 0x00 0x41 read "\x00A".
std::string leadingBytesText(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t i = 0; i < std::min<size_t>(4, bytes.size()); ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      text += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text;
}

// Only the first 64 KiB are examined. A file that cannot be opened, or one that reads as text (an
// empty one too), gives an empty reason.
std::string notASourceReason(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::vector<uint8_t> bytes(65536);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  if (looksLikeText(bytes)) return {};
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "KBX", 3) == 0) {
    return "a song image, not a song source; kbx decompile " + path + " writes its source";
  }
  return "not a song source (it starts with \"" + leadingBytesText(bytes) + "\")";
}

// A .toml name is compiled as a source before any other check. Otherwise an empty file is refused
// and the bytes are tried as an image first. If that fails and the file claims to be an image
// without reading as text, the parser's byte offset is reported. Text is compiled as a source, and
// anything else is refused.
std::optional<SongInput> loadSongInput(const std::string& path, const std::string& bankPath) {
  std::optional<std::vector<uint8_t>> bytes = readWhole(path);
  if (!bytes) return std::nullopt;
  if (endsWith(path, ".toml")) return compileSource(path, *bytes, bankPath);
  if (bytes->empty()) {
    std::fprintf(stderr, "kbx: %s: the file is empty; not a song image or song source\n", path.c_str());
    return std::nullopt;
  }
  // An image names its fault by byte when it says it is one: by its usual signature or its name.
  const bool claimsImage = (bytes->size() >= 3 && std::memcmp(bytes->data(), "KBX", 3) == 0) || endsWith(path, ".kbx");
  const bool text = looksLikeText(*bytes);
  ImageError error;
  std::optional<SongImage> image = SongImage::parse(*bytes, &error);
  if (image) return SongInput{std::move(*image), false, {}, {}, {path}};
  // A text file that is named .kbx but does not parse falls through and is compiled as a source.
  if (claimsImage && !text) {
    std::fprintf(stderr, "kbx: %s: byte %zu: %s\n", path.c_str(), error.offset, error.message.c_str());
    return std::nullopt;
  }
  if (text) return compileSource(path, *bytes, bankPath);
  std::fprintf(stderr, "kbx: %s: not a song image or song source (it starts with \"%s\")\n", path.c_str(),
               leadingBytesText(*bytes).c_str());
  return std::nullopt;
}

// Compiles from the path, so includes resolve against the song's directory. `files` is overwritten
// only when the compiler lists some, so an earlier list is kept otherwise.
std::shared_ptr<const SongImage> compileSourceVersion(const std::string& path, const std::string& bankPath,
                                                      std::vector<std::string>* files, std::string* message) {
  song::CompileResult result = song::compileSongFile(path, song::projectCompileOptions(bankPath));
  if (!result.inputFiles.empty()) *files = result.inputFiles;
  std::optional<SongInput> input = compiledInput(std::move(result), path, message);
  return input ? std::make_shared<const SongImage>(std::move(input->image)) : nullptr;
}

}  // namespace lanterns::kbx
