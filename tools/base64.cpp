// Base64 (RFC 4648 alphabet, with padding).
#include "tools/base64.h"

namespace lanterns::song {

namespace {
// The 64 digits in order; a digit's index is its 6-bit value.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. It returns -1 for anything else, including '=', which base64Decode
// handles before calling it.
int digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t a = bytes[i];
    // Missing bytes count as zero, so the last group still packs into 24 bits.
    const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const uint32_t v = (a << 16) | (b << 8) | c;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // One leftover byte ends in "==", two leftover bytes in "=".
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
  }
  // Whitespace is already removed here; an empty text passes and decodes to no bytes.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < clean.size(); i += 4) {
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      // '=' is taken only at positions 2 and 3 of the last group. Any digit after it is refused
      // below, so "ab=c" fails.
      if (c == '=' && i + 4 == clean.size() && k >= 2) {
        d[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;
      d[k] = digit(c);
      if (d[k] < 0) return std::nullopt;
    }
    const uint32_t v = (static_cast<uint32_t>(d[0]) << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
    out.push_back(static_cast<uint8_t>(v >> 16));
    // Each '=' drops one byte: one gives 2 bytes, two give 1.
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace lanterns::song
