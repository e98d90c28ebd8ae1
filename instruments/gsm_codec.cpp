// The stored slot's format block and record; the coder itself lives in the platform's own unit.
#include "instruments/gsm_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace lanterns {

namespace {

// Serializes and checks GSM 6.10 slot records using little-endian helpers for 16- and 32-bit
// fields. makeGsmSlot encodes samples into blocks and derives the decoded byte size.
// slotRecordBytes lays that slot out behind a 29-byte header. gsmRecordFault reads a stored
// record's format block and sizes, and names the first reason it cannot be decoded.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

}  // namespace

// Fields sit at fixed little-endian offsets 0 to 19, so `b` must hold the whole 20-byte format
// block.
GsmFormat GsmFormat::read(const uint8_t* b) {
  GsmFormat f;
  f.tag = u16(b);
  f.channels = u16(b + 2);
  f.rate = u32(b + 4);
  f.bytesPerSecond = u32(b + 8);
  f.blockAlign = u16(b + 12);
  f.bitsPerSample = u16(b + 14);
  f.extraSize = u16(b + 16);
  f.samplesPerBlock = u16(b + 18);
  return f;
}

void GsmFormat::write(uint8_t* b) const {
  put16(b, tag);
  put16(b + 2, channels);
  put32(b + 4, rate);
  put32(b + 8, bytesPerSecond);
  put16(b + 12, blockAlign);
  put16(b + 14, bitsPerSample);
  put16(b + 16, extraSize);
  put16(b + 18, samplesPerBlock);
}

GsmSlot makeGsmSlot(const int16_t* samples, size_t count) {
  GsmSlot slot;
  slot.blocks = gsmEncode(samples, count);
  // Each whole block decodes to 320 16-bit samples; for example, 700 samples encode to 3 blocks
  // (195 bytes) and 3 * 320 * 2 = 1920 bytes. An empty encoding gives 0.
  slot.decodedSize = static_cast<uint32_t>(slot.blocks.size() / kGsmBlockBytes * kGsmBlockSamples * 2);
  return slot;
}

std::vector<uint8_t> slotRecordBytes(int slotIndex, const GsmSlot& slot) {
  // The header is 1 index byte, 4 bytes of compressed size, 4 bytes of decoded size and the
  // 20-byte format block at offset 9. Only the low 8 bits of `slotIndex` are kept.
  std::vector<uint8_t> rec(29 + slot.blocks.size());
  rec[0] = static_cast<uint8_t>(slotIndex);
  put32(rec.data() + 1, static_cast<uint32_t>(slot.blocks.size()));
  put32(rec.data() + 5, slot.decodedSize);
  slot.format.write(rec.data() + 9);
  std::memcpy(rec.data() + 29, slot.blocks.data(), slot.blocks.size());
  return rec;
}

std::string gsmRecordFault(const uint8_t* format, uint32_t compressedSize, uint32_t decodedSize) {
  const GsmFormat f = GsmFormat::read(format);
  if (f.tag != kGsmFormatTag) {
    return "format tag " + std::to_string(f.tag) + " is not GSM 6.10 (" + std::to_string(kGsmFormatTag) + ")";
  }
  if (f.channels != 1) return std::to_string(f.channels) + " channels (must be 1)";
  if (f.blockAlign != kGsmBlockBytes) {
    return "block align " + std::to_string(f.blockAlign) + " (must be " + std::to_string(kGsmBlockBytes) + ")";
  }
  // The checks run in order, and only the first failure is reported.
  if (compressedSize % kGsmBlockBytes != 0) {
    return "compressed size " + std::to_string(compressedSize) + " is not a whole number of " +
           std::to_string(kGsmBlockBytes) + "-byte blocks";
  }
  // The size is widened to 64 bits so the product cannot wrap; for example, 130 bytes is 2 blocks,
  // which decode to 1280 bytes. A larger decodedSize passes.
  const uint64_t produced = uint64_t{compressedSize} / kGsmBlockBytes * kGsmBlockSamples * 2;
  if (decodedSize < produced) {
    return "decoded size " + std::to_string(decodedSize) + " is smaller than the " + std::to_string(produced) +
           " bytes its blocks decode to";
  }
  return {};
}

}  // namespace lanterns
