// Turning a WAV file into a sample player slot: mixed to mono, resampled to 22050 Hz, encoded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "instruments/gsm_codec.h"

namespace lanterns {

// The longest sound a slot takes from a WAV file.
inline constexpr double kMaxSlotSeconds = 600.0;

// Mixes interleaved frames of `channels` channels to mono and converts them from `rate` to
// 22050 Hz as 16-bit samples. Fails (with a reason) for a rate the converter cannot reach.
std::optional<std::vector<int16_t>> toSlotSamples(const std::vector<float>& interleaved, int channels, int rate,
                                                  std::string* error);

// Reads, converts and encodes `path`. On a fault returns nothing and sets `error` to a line
// naming the file and what is wrong with it.
std::optional<GsmSlot> encodeWavFile(const std::string& path, std::string* error);

}  // namespace lanterns
