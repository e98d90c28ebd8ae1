// The sample player: volumes, start offsets and delays, two voices per channel, note off,
// silent slots, the end of a sample, and the bank check that refuses what cannot be decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/maths.h"
#include "engine/song_engine.h"
#include "engine/song_image.h"
#include "instruments/gsm_codec.h"
#include "instruments/sample_player.h"
#include "support/image_builder.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

using Cells = std::vector<uint8_t>;  // 5 bytes per channel: note, slot, volume, command, value

constexpr uint8_t kC4 = 0x41;  // replays a sample at its own rate: step 0.5 at 22050 Hz

// A loud tone, so that the decoded samples are far from 0.
std::vector<int16_t> tone(size_t count) {
  std::vector<int16_t> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(std::lrint(16000 * std::sin(0.05 * static_cast<double>(i))));
  return s;
}

std::vector<uint8_t> bankOf(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> bank = {static_cast<uint8_t>(records.size())};
  for (const auto& r : records) bank.insert(bank.end(), r.begin(), r.end());
  return bank;
}

std::vector<uint8_t> record(int slot, size_t samples) {
  const std::vector<int16_t> pcm = tone(samples);
  return slotRecordBytes(slot, makeGsmSlot(pcm.data(), pcm.size()));
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class SamplePlayerTest : public ::testing::Test {
 protected:
  // A player with `channels` channels, the given bank and stream rows.
  static SamplePlayer make(const std::vector<uint8_t>& bank, int channels, const std::vector<Cells>& rows) {
    std::vector<uint8_t> payload = bank;
    const size_t k = 5 * static_cast<size_t>(channels);
    for (size_t j = 0; j < k; ++j) {
      for (const Cells& r : rows) payload.push_back(r[j]);
    }
    DeviceChunk chunk;
    chunk.type = 18;
    chunk.rows = static_cast<int>(rows.size());
    chunk.channels = channels;
    chunk.payload = payload.data();
    chunk.payloadSize = payload.size();
    return SamplePlayer(chunk);
  }

  // Slot 0 holds two blocks (640 samples) of the tone.
  static SamplePlayer oneSlot(const std::vector<Cells>& rows, int blocks = 2) {
    return make(bankOf({record(0, kGsmBlockSamples * static_cast<size_t>(blocks))}), 1, rows);
  }

  static std::vector<float> render(SamplePlayer& p, int frames, bool* produced = nullptr) {
    std::vector<float> out(2 * static_cast<size_t>(frames), 7.0f);
    const bool r = p.render(out.data(), frames, 1.0f);
    if (produced != nullptr) *produced = r;
    return out;
  }

  static float unit(int16_t s) { return f32(s / 32767.0); }
};

TEST_F(SamplePlayerTest, DecodesEachSlotOnceAtItsOwnRate) {
  SamplePlayer p = oneSlot({{kC4, 0, 0, 255, 255}, {0x51, 0, 0, 255, 255}});
  const SamplePlayer::Slot& s = p.slot(0);
  EXPECT_EQ(s.decodedSize, 1280u);
  EXPECT_EQ(s.rate, 22050u);
  EXPECT_FALSE(p.slot(1).stored);
  p.tick();
  EXPECT_EQ(p.voice(0).step, 0.5f);
  p.tick();  // an octave up, on the second voice
  float pitch[255];
  fillPitchTable(pitch);
  EXPECT_EQ(p.voice(1).step, f32(static_cast<double>(pitch[0x51]) / pitch[kC4] * 0.5));
  EXPECT_NEAR(p.voice(1).step, 1.0f, 1e-4);
}

TEST_F(SamplePlayerTest, DecodedSizeIsWhatTheBlocksProduce) {
  std::vector<uint8_t> rec = record(3, 640);
  put32(rec, 5, 5000);  // a generous declared size
  SamplePlayer p = make(bankOf({rec}), 1, {});
  EXPECT_EQ(p.slot(3).decodedSize, 1280u);
  EXPECT_EQ(p.slot(3).sampleCount(), 640);
}

TEST_F(SamplePlayerTest, VolumeSetsTheGain) {
  struct Case { uint8_t volume; double gain; };
  for (const Case c : {Case{0, 1.0}, Case{128, 1.0}, Case{255, 255 / 128.0}, Case{64, 0.5}}) {
    SamplePlayer p = oneSlot({{kC4, 0, c.volume, 255, 255}});
    p.tick();
    const std::vector<float> out = render(p, 2);
    const std::vector<int16_t>& s = p.slot(0).samples;
    const float a = unit(s[0]), b = unit(s[1]);
    EXPECT_EQ(out[0], f32(a * c.gain)) << "volume " << int{c.volume};
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], f32(f32(a + (static_cast<double>(b) - a) * 0.5) * c.gain)) << "volume " << int{c.volume};
  }
}

TEST_F(SamplePlayerTest, StartOffsetAndTheLastFrameOnTheEnd) {
  SamplePlayer first = oneSlot({{kC4, 0, 0, 9, 0}});
  first.tick();
  EXPECT_EQ(render(first, 1)[0], unit(first.slot(0).samples[0]));

  // Value 254 starts at (640 x 254) / 255 = 637; with step 0.5 the position lands on 640, the
  // sample count, after six frames: that frame still plays (reading 0 there), the next ends it.
  SamplePlayer p = oneSlot({{kC4, 0, 0, 9, 254}});
  p.tick();
  std::vector<float> out = render(p, 6);
  EXPECT_EQ(out[0], unit(p.slot(0).samples[637]));
  EXPECT_TRUE(p.voice(0).active);
  EXPECT_EQ(p.voice(0).position, 640.0f);
  bool produced = false;
  out = render(p, 4, &produced);
  EXPECT_TRUE(produced);
  EXPECT_FALSE(p.voice(0).active);
  EXPECT_EQ(p.voice(0).position, 640.5f);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  render(p, 4, &produced);
  EXPECT_FALSE(produced);
}

TEST_F(SamplePlayerTest, DelayCarriesAcrossBlocks) {
  SamplePlayer p = oneSlot({{kC4, 0, 0, 237, 2}});  // 2 x 255 = 510 frames
  p.tick();
  std::vector<float> all;
  for (int i = 0; i < 3; ++i) {
    const std::vector<float> out = render(p, 200);
    all.insert(all.end(), out.begin(), out.end());
  }
  for (int f = 0; f < 510; ++f) ASSERT_EQ(all[2 * f], 0.0f) << "frame " << f;
  EXPECT_EQ(all[2 * 510], unit(p.slot(0).samples[0]));
  EXPECT_EQ(p.voice(0).position, 45.0f);  // 90 frames played
}

TEST_F(SamplePlayerTest, CommandsWithoutEffect) {
  // A value of 255, a command of 255, or any other command: start at 0 without delay.
  for (const Cells& row : {Cells{kC4, 0, 0, 9, 255}, Cells{kC4, 0, 0, 255, 100}, Cells{kC4, 0, 0, 7, 100},
                           Cells{kC4, 0, 0, 237, 255}}) {
    SamplePlayer p = oneSlot({row});
    p.tick();
    EXPECT_EQ(p.voice(0).position, 0.0f);
    EXPECT_EQ(p.voice(0).delay, 0);
    EXPECT_EQ(render(p, 1)[0], unit(p.slot(0).samples[0]));
  }
}

TEST_F(SamplePlayerTest, ThreeNotesOverlapOnTwoVoices) {
  SamplePlayer p = oneSlot({{kC4, 0, 0, 255, 255}, {kC4, 0, 0, 255, 255}, {kC4, 0, 0, 255, 255}}, 10);
  p.tick();
  render(p, 100);
  p.tick();
  render(p, 100);
  EXPECT_EQ(p.voice(0).position, 100.0f);
  EXPECT_EQ(p.voice(1).position, 50.0f);
  p.tick();  // the third note restarts the second voice; the first plays on
  const std::vector<float> out = render(p, 1);
  EXPECT_EQ(p.voice(0).position, 100.5f);
  EXPECT_EQ(p.voice(1).position, 0.5f);
  const std::vector<int16_t>& s = p.slot(0).samples;
  EXPECT_EQ(out[0], f32(static_cast<double>(unit(s[100])) + unit(s[0])));
}

TEST_F(SamplePlayerTest, NoteOffStopsBothVoicesAndEmptyNotesChangeNothing) {
  SamplePlayer p = make(bankOf({record(0, 3200)}), 2,
                        {{kC4, 0, 0, 255, 255, kC4, 0, 0, 255, 255},
                         {kC4, 0, 0, 255, 255, 0, 0, 0, 255, 255},
                         {0, 4, 9, 237, 3, 0, 0, 0, 255, 255},
                         {255, 0, 0, 255, 255, 0, 0, 0, 255, 255}});
  p.tick();
  render(p, 10);
  p.tick();
  render(p, 10);
  p.tick();  // note 0: its slot, volume and effect bytes are not latched
  EXPECT_EQ(p.voice(1).slot, 0);
  EXPECT_EQ(p.voice(1).gain, 1.0f);
  EXPECT_EQ(p.voice(1).delay, 0);
  render(p, 10);
  EXPECT_TRUE(p.voice(0).active && p.voice(1).active && p.voice(2).active);
  p.tick();  // note off on channel 0 only
  EXPECT_FALSE(p.voice(0).active);
  EXPECT_FALSE(p.voice(1).active);
  EXPECT_TRUE(p.voice(2).active);
  std::vector<float> out = render(p, 10);
  const std::vector<int16_t>& s = p.slot(0).samples;
  EXPECT_EQ(out[0], unit(s[15]));  // channel 1's voice alone, 30 frames in
}

TEST_F(SamplePlayerTest, InvalidOrEmptySlotsAreSilent) {
  for (uint8_t slot : {uint8_t{10}, uint8_t{255}, uint8_t{5}}) {
    SamplePlayer p = oneSlot({{kC4, slot, 0, 255, 255}});
    p.tick();
    bool produced = false;
    std::vector<float> out = render(p, 8, &produced);
    EXPECT_TRUE(produced) << "slot " << int{slot};  // the voice was active and flagged
    EXPECT_FALSE(p.voice(0).active);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    out = render(p, 8, &produced);
    EXPECT_FALSE(produced) << "slot " << int{slot};
    for (float v : out) EXPECT_EQ(v, 0.0f);
  }
}

TEST_F(SamplePlayerTest, BankCheckRefusesWhatCannotBeDecoded) {
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>& rec);
    const char* message;
  };
  // Offsets inside a record: 1 compressed size, 5 decoded size, 9 format block.
  const Case cases[] = {
      {"format tag", [](std::vector<uint8_t>& r) { r[9] = 1; }, "format tag 1 is not GSM 6.10 (49)"},
      {"channels", [](std::vector<uint8_t>& r) { r[11] = 2; }, "2 channels (must be 1)"},
      {"block align", [](std::vector<uint8_t>& r) { r[21] = 64; }, "block align 64 (must be 65)"},
      {"partial block",
       [](std::vector<uint8_t>& r) {
         r.push_back(0);
         put32(r, 1, 131);
       },
       "compressed size 131 is not a whole number of 65-byte blocks"},
      {"decoded size", [](std::vector<uint8_t>& r) { put32(r, 5, 1279); },
       "decoded size 1279 is smaller than the 1280 bytes its blocks decode to"},
      {"duplicate slot", [](std::vector<uint8_t>& r) { r[0] = 2; }, "repeats slot index 2"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = record(7, 640);
    c.spoil(bad);
    test::ImageBuilder b;
    test::DeviceSpec spec;
    spec.type = 18;
    spec.channels = 1;
    spec.rows = {{kC4, 0, 0, 255, 255}};
    spec.prefix = bankOf({record(2, 320), bad});
    b.add(spec);
    b.route(1, 0);
    ImageError error;
    EXPECT_FALSE(SongImage::parse(b.bytes(), &error)) << c.what;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.what << ": " << error.message;
  }
  // The same bank unspoilt passes, and names the record it refuses.
  test::ImageBuilder b;
  test::DeviceSpec spec;
  spec.type = 18;
  spec.channels = 1;
  spec.rows = {{kC4, 0, 0, 255, 255}};
  spec.prefix = bankOf({record(2, 320), record(7, 640)});
  b.add(spec);
  ImageError error;
  EXPECT_TRUE(SongImage::parse(b.bytes(), &error)) << error.message;
  spec.prefix[1 + 29 + 65 + 9] = 2;
  b.devices[0] = spec;
  ASSERT_FALSE(SongImage::parse(b.bytes(), &error));
  EXPECT_EQ(error.message, "device 1: sample record 1 (slot 7): format tag 2 is not GSM 6.10 (49)");
}

TEST_F(SamplePlayerTest, PlaysInASongThroughItsRoute) {
  test::ImageBuilder b;
  test::DeviceSpec spec;
  spec.type = 18;
  spec.channels = 1;
  spec.rows = {{kC4, 0, 0, 255, 255}};
  spec.prefix = bankOf({record(0, 6400)});
  b.add(spec);
  b.route(1, 0);
  test::keepImage("sample_player_tone", b.bytes());
  const std::vector<float> out = test::renderFirstRow(b.image());
  ASSERT_FALSE(out.empty());
  const float peak = test::peakOf(out);
  EXPECT_GT(peak, 0.3f);
}

}  // namespace
}  // namespace lanterns
