// GSM 6.10 decoding and encoding of 65-byte two-frame blocks through libgsm's WAV49 packing.
#include <gsm.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "instruments/gsm_codec.h"

namespace lanterns {

namespace {

struct GsmDeleter {
  void operator()(gsm_state* g) const { gsm_destroy(g); }
};
using GsmHandle = std::unique_ptr<gsm_state, GsmDeleter>;

// One coder state for a whole stream, packing frames the way a 65-byte block holds them: the
// first frame in 32.5 bytes, the second in the other 32.5.
GsmHandle openWav49() {
  GsmHandle g(gsm_create());
  if (g) {
    int one = 1;
    gsm_option(g.get(), GSM_OPT_WAV49, &one);
  }
  return g;
}

constexpr int kFrameSamples = 160;

}  // namespace

size_t gsmDecode(const uint8_t* data, size_t size, int16_t* out, size_t capacity) {
  GsmHandle g = openWav49();
  if (!g) return 0;
  size_t written = 0;
  gsm_byte block[kGsmBlockBytes];
  gsm_signal pcm[kGsmBlockSamples];
  for (size_t at = 0; at + kGsmBlockBytes <= size && written < capacity; at += kGsmBlockBytes) {
    std::memcpy(block, data + at, kGsmBlockBytes);
    // With WAV49 packing the first frame takes 33 bytes (its last one shared), the second 32.
    gsm_decode(g.get(), block, pcm);
    gsm_decode(g.get(), block + 33, pcm + kFrameSamples);
    const size_t n = std::min<size_t>(kGsmBlockSamples, capacity - written);
    std::memcpy(out + written, pcm, n * sizeof(int16_t));
    written += n;
  }
  return written;
}

std::vector<uint8_t> gsmEncode(const int16_t* samples, size_t count) {
  const size_t blocks = (count + kGsmBlockSamples - 1) / kGsmBlockSamples;
  std::vector<uint8_t> bytes(blocks * kGsmBlockBytes, 0);
  GsmHandle g = openWav49();
  if (!g) return {};
  gsm_signal pcm[kGsmBlockSamples];
  for (size_t b = 0; b < blocks; ++b) {
    const size_t from = b * kGsmBlockSamples;
    const size_t n = std::min<size_t>(kGsmBlockSamples, count - from);
    std::memset(pcm, 0, sizeof pcm);
    std::memcpy(pcm, samples + from, n * sizeof(int16_t));
    uint8_t* block = bytes.data() + b * kGsmBlockBytes;
    // The encoder writes the first frame's 32 whole bytes and leaves its last half byte to the
    // second frame, which writes the remaining 33.
    gsm_encode(g.get(), pcm, block);
    gsm_encode(g.get(), pcm + kFrameSamples, block + 32);
  }
  return bytes;
}

}  // namespace lanterns
