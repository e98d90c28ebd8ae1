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
    // mkdtemp replaces the trailing XXXXXX of the buffer in place, so on success tmpl itself is
    // the created directory; on failure path_ stays empty and the destructor removes nothing.
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing out of a destructor.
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
    // Linear congruential step; seed >> 8 keeps 24 bits, so the division gives [0, 1) and the
    // noise stays within ±0.05.
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.1;
    // The phase 200t + 300t² gives an instantaneous frequency of 200 + 600t Hz, 800 Hz after one
    // second; the peak of 0.65 × 20000 = 13000 stays inside int16.
    const double v = 0.6 * std::sin(2 * M_PI * (200 * t + 300 * t * t)) + noise;
    s[i] = static_cast<int16_t>(std::lrint(v * 20000));
  }
  return s;
}

// Little-endian, low byte first; put32 writes the low half, then the high half.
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
  // RIFF size after its own 8 bytes: "WAVE" 4, fmt chunk 28 (8 of header and the 20-byte format
  // block), fact chunk 12, data header 8, then the blocks.
  put32(b, 4 + 28 + 12 + 8 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, kFormatBlockBytes);
  uint8_t format[kFormatBlockBytes];
  slot.format.write(format);
  b.insert(b.end(), format, format + kFormatBlockBytes);
  b.insert(b.end(), {'f', 'a', 'c', 't'});
  put32(b, 4);
  // The fact chunk counts samples, and decodedSize is in bytes of 16-bit samples.
  put32(b, slot.decodedSize / 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, data);
  b.insert(b.end(), slot.blocks.begin(), slot.blocks.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<int16_t> readRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep the declaration from parsing as a function.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return s;
}

// Ratio of signal energy to error energy over ref's length, so got needs at least that many
// samples; identical inputs give an infinite result.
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
  // Sized from decodedSize, then shrunk to the count gsmDecode reports.
  out.resize(gsmDecode(slot.blocks.data(), slot.blocks.size(), out.data(), out.size()));
  return out;
}

TEST(GsmCodec, DecodesExactlyAsAnIndependentDecoder) {
  const std::vector<int16_t> in = testSignal(kGsmRate);  // one second: 69 blocks, the last padded
  const GsmSlot slot = makeGsmSlot(in.data(), in.size());
  // 22050 / 320 leaves 290 samples for the last block, so 69 × 320 = 22080 includes 30 samples of
  // padding.
  ASSERT_EQ(slot.blocks.size(), 69u * kGsmBlockBytes);
  ASSERT_EQ(slot.decodedSize, 69u * kGsmBlockSamples * 2);
  const std::vector<int16_t> ours = decodeAll(slot);
  ASSERT_EQ(ours.size(), 69u * kGsmBlockSamples);

  TempDir dir;
  writeGsmWav(dir.file("in.wav"), slot);
  // ffmpeg's gsm_ms decoder reads the WAV built above and writes raw little-endian samples; the
  // test needs ffmpeg on the PATH, and -nostdin keeps it off the terminal.
  const std::string cmd = "ffmpeg -nostdin -v error -y -c:a gsm_ms -i '" + dir.file("in.wav") +
                          "' -f s16le -c:a pcm_s16le '" + dir.file("out.raw") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<int16_t> theirs = readRaw(dir.file("out.raw"));
  ASSERT_EQ(theirs.size(), ours.size());
  size_t differing = 0;
  // Each comparison adds 0 or 1.
  for (size_t i = 0; i < ours.size(); ++i) differing += ours[i] != theirs[i];
  EXPECT_EQ(differing, 0u) << "first sample " << ours[0] << " vs " << theirs[0];

  // Both decoders hear the input: the encoder's packing is the one they read.
  const std::vector<int16_t> head(ours.begin(), ours.begin() + static_cast<long>(in.size()));
  // Only the first in.size() samples are compared, leaving out the padding of the last block.
  EXPECT_GT(snrDb(in, head), 10.0);  // 15.3 dB for this signal
}

// Writes `frames` frames of `channels` channels with libsndfile in the given container.
void writeSound(const std::string& path, int format, int rate, int channels, const std::vector<int16_t>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // In a void helper ASSERT_NE returns at once, so nothing is written to a null handle.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // Frames, not samples: the interleaved count divided by the channel count.
  sf_writef_short(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
  sf_close(f);
}

TEST(GsmWav, MonoAtTheSlotRateIsEncodedAsIs) {
  TempDir dir;
  const std::vector<int16_t> pcm = testSignal(1000);
  writeSound(dir.file("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kGsmRate, 1, pcm);
  std::string error;
  const std::optional<GsmSlot> slot = encodeWavFile(dir.file("mono.wav"), &error);
  ASSERT_TRUE(slot) << error;
  EXPECT_EQ(slot->blocks, makeGsmSlot(pcm.data(), pcm.size()).blocks);
  // 1000 samples need 4 blocks (3 × 320 = 960 is too few), so 4 × 320 × 2 = 2560 decoded bytes.
  EXPECT_EQ(slot->decodedSize, 4u * kGsmBlockSamples * 2);
}

TEST(GsmWav, StereoIsMixedAndResampledByTheCommand) {
  TempDir dir;
  // Left a tone, right silent: the mono mix is half the tone, at half the rate.
  const std::vector<int16_t> left = testSignal(44100);
  std::vector<int16_t> stereo;
  for (int16_t v : left) stereo.insert(stereo.end(), {v, 0});
  writeSound(dir.file("st.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo);

  CLI::App app;
  kbx::addGsmEncodeCommand(app);
  const std::string in = dir.file("st.wav"), out = dir.file("st.slot");
  // --slot 4 becomes the first byte of the record checked below.
  const char* argv[] = {"kbx", "gsm-encode", in.c_str(), "-o", out.c_str(), "--slot", "4"};
  app.parse(7, argv);
  EXPECT_EQ(kbx::exitStatus(), 0);

  std::ifstream file(out, std::ios::binary);
  const std::vector<uint8_t> rec((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Record layout: slot byte, block byte count c at 1–4, decoded size d at 5–8, the 20-byte format
  // block at 9–28, blocks from 29.
  ASSERT_GT(rec.size(), 29u);
  EXPECT_EQ(rec[0], 4);
  const uint32_t c = rec[1] | rec[2] << 8 | rec[3] << 16 | static_cast<uint32_t>(rec[4]) << 24;
  const uint32_t d = rec[5] | rec[6] << 8 | rec[7] << 16 | static_cast<uint32_t>(rec[8]) << 24;
  EXPECT_EQ(c, rec.size() - 29);
  EXPECT_EQ(c % kGsmBlockBytes, 0u);
  EXPECT_EQ(d, c / kGsmBlockBytes * kGsmBlockSamples * 2);
  EXPECT_EQ(c / kGsmBlockBytes, 69u);  // 22050 samples in blocks of 320
  const GsmFormat f = GsmFormat::read(rec.data() + 9);
  EXPECT_EQ(f.tag, 49);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.rate, 22050u);
  // 22050 × 65 / 320 = 4478.9, truncated to 4478.
  EXPECT_EQ(f.bytesPerSecond, 4478u);
  EXPECT_EQ(f.blockAlign, 65);
  EXPECT_EQ(f.bitsPerSample, 0);
  EXPECT_EQ(f.extraSize, 2);
  EXPECT_EQ(f.samplesPerBlock, 320);
  EXPECT_EQ(gsmRecordFault(rec.data() + 9, c, d), "");

  // The decoded sound follows half the left channel, taken at every second frame.
  GsmSlot slot;
  slot.blocks.assign(rec.begin() + 29, rec.end());
  slot.decodedSize = d;
  const std::vector<int16_t> decoded = decodeAll(slot);
  std::vector<int16_t> half(kGsmRate);
  // Dropping every second sample of a 44100 Hz tone gives 22050 Hz, and mixing with a silent right
  // channel halves it; the 6 dB bar is lower than the 10 dB above because of that conversion.
  for (int i = 0; i < kGsmRate; ++i) half[i] = static_cast<int16_t>(left[2 * i] / 2);
  EXPECT_GT(snrDb(half, decoded), 6.0);
}

TEST(GsmWav, RefusesBadFilesNamingThem) {
  TempDir dir;
  const std::vector<int16_t> pcm = testSignal(500);
  // Each file fails a different check: plain text, a valid AIFF, a WAV without frames, an 8 Hz
  // rate, and below a WAV cut to 30 bytes so its header is incomplete.
  std::ofstream(dir.file("text.wav")) << "not a sound at all";
  writeSound(dir.file("sound.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1, pcm);
  writeSound(dir.file("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, {});
  writeSound(dir.file("slow.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8, 1, pcm);
  writeSound(dir.file("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, pcm);
  fs::resize_file(dir.file("whole.wav"), 30);
  struct Case { const char* file; const char* message; };
  const Case cases[] = {
      {"missing.wav", "cannot open: No such file or directory"},
      {"text.wav", "cannot read as a WAV file"},
      {"whole.wav", "cannot read as a WAV file"},
      {"sound.aiff", "is not a WAV file"},
      {"empty.wav", "holds no audio"},
      {"slow.wav", "a sample rate of 8 Hz cannot be converted to 22050 Hz"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(encodeWavFile(dir.file(c.file), &error)) << c.file;
    // rfind with position 0 only matches at the start, so every message must begin with "path: ".
    EXPECT_EQ(error.rfind(dir.file(c.file) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }

  CLI::App app;
  kbx::addGsmEncodeCommand(app);
  const std::string in = dir.file("text.wav"), out = dir.file("text.slot");
  const char* argv[] = {"kbx", "gsm-encode", in.c_str(), "-o", out.c_str()};
  app.parse(5, argv);
  // A refused file gives exit status 2 and leaves no output record behind.
  EXPECT_EQ(kbx::exitStatus(), 2);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace lanterns
