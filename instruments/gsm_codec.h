// GSM 6.10 in 65-byte blocks of two frames each, the form of a sample player's stored slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lanterns {

inline constexpr int kGsmBlockBytes = 65;
inline constexpr int kGsmBlockSamples = 320;
inline constexpr int kGsmFormatTag = 49;
inline constexpr int kGsmRate = 22050;
inline constexpr int kFormatBlockBytes = 20;

// The 20-byte format block of a stored slot: the 18-byte wave format record and its extra word.
struct GsmFormat {
  uint16_t tag = kGsmFormatTag;
  uint16_t channels = 1;
  uint32_t rate = kGsmRate;
  uint32_t bytesPerSecond = 4478;  // 22050 / 320 blocks of 65 bytes, truncated
  uint16_t blockAlign = kGsmBlockBytes;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 2;
  uint16_t samplesPerBlock = kGsmBlockSamples;

  static GsmFormat read(const uint8_t* block);
  void write(uint8_t* block) const;
};

// Decodes the whole blocks of `data` (a partial tail is ignored) as one stream, writing at most
// `capacity` samples; returns the samples written.
size_t gsmDecode(const uint8_t* data, size_t size, int16_t* out, size_t capacity);

// Encodes mono samples as one stream, the last block padded with silence.
std::vector<uint8_t> gsmEncode(const int16_t* samples, size_t count);

// A slot ready for a sample bank: format block, compressed blocks, decoded size in bytes.
struct GsmSlot {
  GsmFormat format;
  std::vector<uint8_t> blocks;
  uint32_t decodedSize = 0;
};

// Encodes mono 22050 Hz samples into a slot.
GsmSlot makeGsmSlot(const int16_t* samples, size_t count);

// The slot record as a sample bank stores it: slot index, compressed size, decoded size,
// format block, compressed bytes.
std::vector<uint8_t> slotRecordBytes(int slotIndex, const GsmSlot& slot);

// Why a stored record cannot be decoded safely, or an empty string when it can. `format` is
// its 20-byte format block.
std::string gsmRecordFault(const uint8_t* format, uint32_t compressedSize, uint32_t decodedSize);

}  // namespace lanterns
