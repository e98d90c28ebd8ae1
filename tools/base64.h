// Base64 text for the binary parts of a song source (stored samples).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanterns::song {

std::string base64Encode(const std::vector<uint8_t>& bytes);
// Ignores whitespace; nothing on any other character or a bad length.
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text);

}  // namespace lanterns::song
