// The GSM 6.10 coder of each platform (libgsm on Linux, the Audio Compression Manager on Windows)
// against pinned bytes: both must encode and decode a stream exactly as libgsm does.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "instruments/gsm_codec.h"

namespace lanterns {
namespace {

uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Two seconds at 22050 Hz of a sweeping saw with noise and a loud burst that clips, in integers
// only, so that the input is the same on every platform.
std::vector<int16_t> signal() {
  std::vector<int16_t> s(44100 + 123);  // a partial last block
  uint32_t noise = 12345;
  uint32_t phase = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    phase += 40000 + static_cast<uint32_t>(i) * 7;
    noise = noise * 1664525u + 1013904223u;
    int32_t v = static_cast<int32_t>(phase >> 20) - 2048;
    v = v * 6 + (static_cast<int32_t>(noise >> 22) - 512);
    if (i > 30000 && i < 33000) v *= 3;
    s[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  }
  return s;
}

TEST(GsmCoder, EncodesAndDecodesAsLibgsm) {
  const std::vector<int16_t> in = signal();
  const std::vector<uint8_t> blocks = gsmEncode(in.data(), in.size());
  ASSERT_EQ(blocks.size(), (in.size() + kGsmBlockSamples - 1) / kGsmBlockSamples * kGsmBlockBytes);
  EXPECT_EQ(fnv1a(blocks.data(), blocks.size()), 0x437d3daf857b5f9dull);
  std::vector<int16_t> out(in.size() + kGsmBlockSamples, 0);
  const size_t n = gsmDecode(blocks.data(), blocks.size(), out.data(), out.size());
  ASSERT_EQ(n, blocks.size() / kGsmBlockBytes * kGsmBlockSamples);
  EXPECT_EQ(fnv1a(reinterpret_cast<const uint8_t*>(out.data()), n * 2), 0x457d98071dd41c91ull);
  // A short buffer takes the stream's start; a partial block at the end is left out.
  std::vector<int16_t> head(500, 0);
  EXPECT_EQ(gsmDecode(blocks.data(), blocks.size() - 1, head.data(), head.size()), 500u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
  EXPECT_EQ(gsmDecode(blocks.data(), kGsmBlockBytes - 1, head.data(), head.size()), 0u);
}

}  // namespace
}  // namespace lanterns
