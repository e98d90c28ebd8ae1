// The polyphonic synthesizer: construction draws, voice alternation, glide, note-offs, the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "engine/song_engine.h"
#include "instruments/poly_synth.h"
#include "support/image_builder.h"

namespace lanterns {
namespace {

using Row = std::vector<uint8_t>;

// A sustained saw through a low-pass: 29 fixed bytes, then one note byte per channel.
Row soundRow(const std::vector<uint8_t>& notes, int glide = 0) {
  Row r(29, 0);
  r[0] = 2;
  r[1] = 2;
  r[2] = 254;  // 255 would be the keep value
  r[3] = r[6] = r[9] = 128;
  r[11] = 1;
  r[12] = 180;
  r[13] = 40;
  r[16] = 200;
  r[17] = 254;
  r[18] = 100;  // release of 44100 frames
  r[21] = 254;
  r[22] = 254;
  r[23] = 100;
  r[24] = r[26] = 128;
  r[25] = 60;
  r[27] = static_cast<uint8_t>(glide);
  r[28] = 128;
  std::copy(notes.begin(), notes.end(), std::back_inserter(r));
  return r;
}

// A row that keeps every fixed parameter and carries only notes.
Row noteRow(const std::vector<uint8_t>& notes) {
  Row r(29, 255);
  std::copy(notes.begin(), notes.end(), std::back_inserter(r));
  return r;
}

std::vector<uint8_t> columnMajor(const std::vector<Row>& rows) {
  std::vector<uint8_t> bytes;
  for (size_t j = 0; j < rows[0].size(); ++j) {
    for (const Row& r : rows) bytes.push_back(r[j]);
  }
  return bytes;
}

class Synth : public ::testing::Test {
 protected:
  PolySynth& make(const std::vector<Row>& rows, int channels) {
    stream_ = columnMajor(rows);
    synth_ = std::make_unique<PolySynth>(stream_.data(), static_cast<int>(rows.size()), channels, lcg_);
    return *synth_;
  }
  std::vector<float> render(int frames) {
    std::vector<float> buffer(2 * static_cast<size_t>(frames), 1.0f);
    last_ = synth_->render(buffer.data(), frames, 1.0f);
    return buffer;
  }
  Lcg lcg_;
  std::vector<uint8_t> stream_;
  std::unique_ptr<PolySynth> synth_;
  bool last_ = false;
};

TEST_F(Synth, VoicesDraw96PhasesEachInIndexOrder) {
  Lcg copy = lcg_;
  PolySynth& s = make({soundRow({0, 0})}, 2);
  ASSERT_EQ(s.channels(), 2);
  for (int v = 0; v < 4; ++v) {
    for (int j = 0; j < 32; ++j) {
      for (int o = 0; o < 3; ++o) ASSERT_EQ(s.voice(v).phase(o, j), copy.unitDraw()) << v << " " << j;
    }
  }
  EXPECT_EQ(lcg_.seed(), copy.seed());
  EXPECT_NEAR(s.pitchTable()[0x4A], 440.00006f, 1e-4);
}

// Whole renders count their generator draws before each block, so that the devices after one
// need not wait for it: the count must be the draws the block then makes. Noise on two
// oscillators in three copies; notes start, glide and end (release 0 ends a voice within a block).
TEST_F(Synth, DrawsCountedAheadAreTheDrawsOfTheBlock) {
  Row noisy = soundRow({0x41, 0});
  noisy[SynthVoice::kUnisonColumn] = 3;
  noisy[SynthVoice::kWaveColumn] = SynthVoice::kNoise;
  noisy[SynthVoice::kWaveColumn + 6] = SynthVoice::kNoise;
  noisy[SynthVoice::kAmpReleaseColumn] = 0;
  Row saw = noteRow({0, 0x45});
  saw[SynthVoice::kWaveColumn] = saw[SynthVoice::kWaveColumn + 6] = SynthVoice::kSaw;
  Row noiseAgain = noteRow({0x51, 0});
  noiseAgain[SynthVoice::kWaveColumn] = SynthVoice::kNoise;
  PolySynth& synth = make({noisy, noteRow({0, 0x48}), noteRow({255, 0}), noteRow({0, 0}), saw, noiseAgain,
                           noteRow({0x43, 255}), noteRow({255, 255}), noteRow({0, 0})},
                          2);
  int counted = 0;
  for (int frames : {300, 1, 257, 5000, 700, 64, 2000, 513, 90}) {
    synth.tick();
    const int64_t ahead = synth.drawsAhead(frames);
    ASSERT_GE(ahead, 0);
    Lcg expected = lcg_;
    expected.skip(static_cast<uint64_t>(ahead));
    render(frames);
    EXPECT_EQ(lcg_.seed(), expected.seed()) << frames << " frames, " << ahead << " counted";
    counted += ahead > 0;
  }
  EXPECT_GE(counted, 4) << "most blocks must draw for the comparison to mean something";
}

TEST_F(Synth, NotesAlternateVoicesAndTheReleaseOverlapsTheNextNote) {
  Row second = noteRow({0x45});
  second[0] = 3;  // unison for every voice from this row on
  PolySynth& s = make({soundRow({0x41}), second, noteRow({0})}, 1);
  s.tick();
  EXPECT_EQ(s.currentVoice(0), 1);  // the first note plays on voice 2ch + 1
  EXPECT_FALSE(s.voice(1).finished());
  EXPECT_TRUE(s.voice(0).finished());
  EXPECT_EQ(s.voice(0).unison(), 2);
  render(1000);
  s.tick();
  EXPECT_EQ(s.currentVoice(0), 0);
  EXPECT_TRUE(s.voice(1).ampEnvelope().released);
  EXPECT_FALSE(s.voice(0).ampEnvelope().released);
  EXPECT_EQ(s.voice(0).unison(), 3);
  EXPECT_EQ(s.voice(1).unison(), 3);
  // Both are heard during the first note's release.
  const std::vector<float> out = render(2000);
  EXPECT_FALSE(s.voice(1).finished());
  EXPECT_FALSE(s.voice(0).finished());
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float x) { return x != 0.0f; }));
  s.tick();  // note byte 0: nothing
  EXPECT_EQ(s.currentVoice(0), 0);
  EXPECT_EQ(s.voice(0).ampEnvelope().age, 2000);
}

TEST_F(Synth, GlideSlidesTheCurrentVoiceAndStartsAfreshWhenItHasEnded) {
  PolySynth& s = make({soundRow({0x41}, 3), noteRow({0x51})}, 1);
  s.tick();
  // The current voice (2ch) had ended: the first note starts afresh on it.
  EXPECT_EQ(s.currentVoice(0), 0);
  EXPECT_FALSE(s.voice(0).finished());
  EXPECT_EQ(s.voice(0).glideRemaining(), 0);
  render(500);
  s.tick();
  EXPECT_EQ(s.currentVoice(0), 0);
  EXPECT_EQ(s.voice(0).glideRemaining(), 3 * 510);
  EXPECT_FALSE(s.voice(0).ampEnvelope().released);
  EXPECT_TRUE(s.voice(1).finished());  // no second voice involved
}

TEST_F(Synth, NoteOffReleasesBothVoicesAndStaysPendingUntilReplaced) {
  PolySynth& s = make({soundRow({0x41}), noteRow({0x45}), noteRow({255}), noteRow({0}), noteRow({0x48})}, 1);
  s.tick();
  render(100);
  s.tick();
  render(100);
  s.tick();
  EXPECT_TRUE(s.voice(0).ampEnvelope().released);
  EXPECT_TRUE(s.voice(1).ampEnvelope().released);
  EXPECT_EQ(s.voice(0).ampEnvelope().age, 0);
  EXPECT_EQ(s.pendingNote(0), 255);
  render(300);
  s.tick();  // 0 keeps the note-off pending; sending it again changes nothing
  EXPECT_EQ(s.pendingNote(0), 255);
  EXPECT_EQ(s.voice(0).ampEnvelope().age, 300);
  s.tick();
  EXPECT_EQ(s.pendingNote(0), 0);
  EXPECT_EQ(s.currentVoice(0), 1);  // alternation resumes from the current voice
  EXPECT_FALSE(s.voice(1).ampEnvelope().released);
  EXPECT_EQ(s.voice(1).increment(0), f32(s.pitchTable()[0x48] * 0.5 / 44100));
  // After the last row ticks change nothing.
  render(100);
  s.tick();
  EXPECT_EQ(s.voice(1).ampEnvelope().age, 100);
  EXPECT_EQ(s.currentVoice(0), 1);
}

TEST_F(Synth, RenderClearsTheBufferAndReturnsWhetherThereIsAChannel) {
  make({soundRow({})}, 0);
  std::vector<float> out = render(64);
  EXPECT_FALSE(last_);
  EXPECT_EQ(out, std::vector<float>(128, 0.0f));
  PolySynth& s = make({soundRow({0})}, 1);
  s.tick();
  out = render(64);
  EXPECT_TRUE(last_);  // every voice finished, still passed on
  EXPECT_EQ(out, std::vector<float>(128, 0.0f));
}

// Through the engine: a synth routed to the master renders sound, the same on every run.
std::vector<int16_t> renderSong(const SongImage& image, int rows) {
  SongEngine engine;
  std::string error;
  EXPECT_TRUE(engine.loadSong(image, EngineOptions{}, &error)) << error;
  engine.createBuffers();
  std::vector<int16_t> out;
  std::vector<float> block(2 * static_cast<size_t>(SongEngine::kBufferFrames));
  std::vector<int16_t> samples(block.size());
  for (int r = 0; r < rows; ++r) {
    engine.advanceRow();
    const int frames = engine.samplesPerRow();
    engine.renderBlock(block.data(), frames);
    engine.toInt16(block.data(), samples.data(), 2 * frames);
    out.insert(out.end(), samples.begin(), samples.begin() + 2 * frames);
  }
  return out;
}

TEST(SynthInEngine, RendersDeterministicSound) {
  test::ImageBuilder b;
  test::DeviceSpec synth;
  synth.type = 20;
  synth.channels = 2;
  Row first = soundRow({0x41, 0x38});
  first[4] = 4;  // noise on oscillator 2 draws at run time
  first[5] = 40;
  synth.rows = {first, noteRow({0, 0x3A}), noteRow({0x45, 255}), noteRow({0, 0})};
  const int d = b.add(synth);
  b.route(d, 0, 200);
  b.songRows = 4;
  test::keepImage("poly_synth", b.bytes());
  const SongImage image = b.image();
  const std::vector<int16_t> once = renderSong(image, 4);
  const std::vector<int16_t> again = renderSong(image, 4);
  ASSERT_EQ(once.size(), 4u * 2 * 5127);
  EXPECT_EQ(once, again);
  const int16_t peak = *std::max_element(once.begin(), once.end());
  EXPECT_GT(peak, 500);
  // The two stereo sides differ: copies are panned apart.
  bool differ = false;
  for (size_t i = 0; i + 1 < once.size(); i += 2) differ |= once[i] != once[i + 1];
  EXPECT_TRUE(differ);
}

}  // namespace
}  // namespace lanterns
