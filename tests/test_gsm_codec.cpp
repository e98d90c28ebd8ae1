// GSM 6.10 blocks: our decoder against an independent one, the encoder's packing, the slot
// record, and WAV files turned into slots.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "instruments/gsm_codec.h"
#include "tools/gsm_wav.h"
#include "tools/kbx_commands.h"

namespace lanterns {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "lanterns-gsm-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A rising tone with some noise: voiced and unvoiced frames both.
std::vector<int16_t> testSignal(size_t count) {
  std::vector<int16_t> s(count);
  uint32_t seed = 12345;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kGsmRate;
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.1;
    const double v = 0.6 * std::sin(2 * M_PI * (200 * t + 300 * t * t)) + noise;
    s[i] = static_cast<int16_t>(std::lrint(v * 20000));
  }
  return s;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}

// A WAV file of type 49 around the blocks, the way other programs expect GSM 6.10 audio.
void writeGsmWav(const std::string& path, const GsmSlot& slot) {
  std::vector<uint8_t> b;
  const uint32_t data = static_cast<uint32_t>(slot.blocks.size());
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(b, 4 + 28 + 12 + 8 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, kFormatBlockBytes);
  uint8_t format[kFormatBlockBytes];
  slot.format.write(format);
  b.insert(b.end(), format, format + kFormatBlockBytes);
  b.insert(b.end(), {'f', 'a', 'c', 't'});
  put32(b, 4);
  put32(b, slot.decodedSize / 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, data);
  b.insert(b.end(), slot.blocks.begin(), slot.blocks.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<int16_t> readRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return s;
}

double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    sig += static_cast<double>(ref[i]) * ref[i];
    const double d = static_cast<double>(ref[i]) - got[i];
    err += d * d;
  }
  return 10 * std::log10(sig / err);
}

std::vector<int16_t> decodeAll(const GsmSlot& slot) {
  std::vector<int16_t> out(slot.decodedSize / 2);
  out.resize(gsmDecode(slot.blocks.data(), slot.blocks.size(), out.data(), out.size()));
  return out;
}

TEST(GsmCodec, DecodesExactlyAsAnIndependentDecoder) {
  const std::vector<int16_t> in = testSignal(kGsmRate);  // one second: 69 blocks, the last padded
  const GsmSlot slot = makeGsmSlot(in.data(), in.size());
  ASSERT_EQ(slot.blocks.size(), 69u * kGsmBlockBytes);
  ASSERT_EQ(slot.decodedSize, 69u * kGsmBlockSamples * 2);
  const std::vector<int16_t> ours = decodeAll(slot);
  ASSERT_EQ(ours.size(), 69u * kGsmBlockSamples);

  TempDir dir;
  writeGsmWav(dir.file("in.wav"), slot);
  const std::string cmd = "ffmpeg -nostdin -v error -y -c:a gsm_ms -i '" + dir.file("in.wav") +
                          "' -f s16le -c:a pcm_s16le '" + dir.file("out.raw") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<int16_t> theirs = readRaw(dir.file("out.raw"));
  ASSERT_EQ(theirs.size(), ours.size());
  size_t differing = 0;
  for (size_t i = 0; i < ours.size(); ++i) differing += ours[i] != theirs[i];
  EXPECT_EQ(differing, 0u) << "first sample " << ours[0] << " vs " << theirs[0];

  // Both decoders hear the input: the encoder's packing is the one they read.
  const std::vector<int16_t> head(ours.begin(), ours.begin() + static_cast<long>(in.size()));
  EXPECT_GT(snrDb(in, head), 10.0);  // 15.3 dB for this signal
}

}  // namespace
}  // namespace lanterns
