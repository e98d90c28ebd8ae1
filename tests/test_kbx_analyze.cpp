// kbx analyze, kbx render's mix options and kbx bank --fade from the outside: figures per section
// of WAVs and sources, their refusals, solo, mute and stems, and a looped sample rung on to a fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "support/process.h"

namespace lanterns {
namespace {

using test::runCommand;

const std::string kKbx = std::string(LANTERNS_BUILD_DIR) + "/kbx";

// Appends the low `bytes` bytes of v, least significant first, as WAV fields are stored: 44100
// (0xAC44) with bytes 4 gives 44 AC 00 00.
void putLe(std::vector<uint8_t>* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 16-bit stereo WAV at 44100 Hz: a 1 kHz sine, `quiet` seconds at -30 dBFS and then `loud`
// seconds at -20 dBFS, the same on both channels.
std::string writeSteps(const std::string& dir, double quiet, double loud) {
  std::vector<int16_t> points;
  // Frame counts of the two parts: 8 seconds gives 352800 frames.
  const size_t a = static_cast<size_t>(quiet * 44100), b = static_cast<size_t>(loud * 44100);
  for (size_t i = 0; i < a + b; ++i) {
    // -30 dBFS scales full scale by 10^-1.5, about 1036, and -20 dBFS by 10^-1, about 3277, a rise
    // of exactly 10 dB.
    const double amp = 32767 * std::pow(10.0, (i < a ? -30 : -20) / 20.0);
    const auto v = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 44100)));
    points.push_back(v);
    points.push_back(v);
  }
  std::vector<uint8_t> wav;
  // Byte count of the samples: two 16-bit values per frame, so 8 + 8 seconds is 1411200 values and
  // 2822400 bytes.
  const uint32_t data = static_cast<uint32_t>(points.size() * 2);
  for (char c : std::string("RIFF")) wav.push_back(static_cast<uint8_t>(c));
  // The RIFF size counts everything after this field: 36 bytes for WAVE, the fmt chunk and the
  // data chunk's header, plus the samples.
  putLe(&wav, data + 36, 4);
  for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
  // Each 32-bit word packs fmt fields: the chunk size 16; format 1 (PCM) with 2 channels in the
  // upper half; the rate; a byte rate of 4 bytes a frame; and a block of 4 bytes with 16 bits a
  // sample in the upper half.
  for (uint32_t v : {16u, 1u | (2u << 16), 44100u, 44100u * 4, 4u | (16u << 16)}) putLe(&wav, v, 4);
  for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
  putLe(&wav, data, 4);
  // The cast to uint16_t keeps the two's complement bits, so a point of -1 is written as FF FF.
  for (int16_t p : points) putLe(&wav, static_cast<uint16_t>(p), 2);
  const std::string path = dir + "/steps.wav";
  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  return path;
}

// Quiet from 0 s and loud from 8 s: the whole length is 16 s, and the second section sits 10 dB
// above the first, the -20 minus -30 of writeSteps.
TEST(KbxAnalyze, WavSectionsGiveLoudnessAndLift) {
  const std::string dir = test::makeTempDir();
  const std::string wav = writeSteps(dir, 8, 8);
  test::ProcessResult r = runCommand(kKbx + " analyze " + wav + " --sections quiet=0,loud=8");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0:16.0"), std::string::npos) << r.out;  // the length
  EXPECT_NE(r.out.find("+10.0"), std::string::npos) << r.out;   // the lift into "loud"
  // The same figures as JSON, read through jq: there the lift is a plain number, printed as 10
  // with no sign or decimal.
  r = runCommand(kKbx + " analyze --json " + wav + " --sections quiet=0,loud=8 | jq -r '.sections[1].name, .sections[1].lift'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "loud\n10\n");
  std::filesystem::remove_all(dir);
}

// Each refusal must exit with status 2 and name its cause on stderr: a missing file, a section
// that is neither NAME=SECONDS nor a source, a section at 0.5 s after one at 1 s, and solo on a
// WAV.
TEST(KbxAnalyze, RefusalsExitTwoWithOneLine) {
  const std::string dir = test::makeTempDir();
  const std::string wav = writeSteps(dir, 1, 1);
  const std::pair<std::string, std::string> cases[] = {
      {"analyze " + dir + "/none.wav", "kbx: " + dir + "/none.wav"},
      {"analyze " + wav + " --sections drop", "kbx: --sections: \"drop\" is neither a song source nor NAME=SECONDS"},
      {"analyze " + wav + " --sections a=1,b=0.5", "does not begin after the one before it"},
      {"analyze " + wav + " --solo lead", "--solo and --mute need a song source, not a WAV"},
  };
  for (const auto& [args, words] : cases) {
    const test::ProcessResult r = runCommand(kKbx + " " + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find(words), std::string::npos) << args << ": " << r.err;
  }
  std::filesystem::remove_all(dir);
}

TEST(KbxAnalyze, SourceRendersInMemoryAndNamesItsSections) {
  const std::string dir = test::makeTempDir();
  const std::string example = std::string(LANTERNS_SOURCE_DIR) + "/songs/examples/";
  // The example with two sections, beside its samples.
  std::ifstream in(example + "example.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The leading newline puts the first appended table on its own line even when the file has no
  // final newline; the 64 expected below is the row where bar 5 begins in this song.
  text += "\n[[section]]\nname = \"intro\"\nrow = 0\n[[section]]\nname = \"beat\"\nbar = 5\n";
  // The link lets the copied song reach its samples by the same relative path as the original.
  std::filesystem::create_directory_symlink(example + "samples", dir + "/samples");
  std::ofstream(dir + "/song.toml") << text;
  const test::ProcessResult r = runCommand(kKbx + " analyze --json " + dir + "/song.toml | jq -r '.sections[].name, .sections[1].row'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "intro\nbeat\n64\n");
  std::filesystem::remove_all(dir);
}

TEST(KbxRenderMix, SoloMuteAndStemsOfASource) {
  const std::string dir = test::makeTempDir();
  const std::string example = std::string(LANTERNS_SOURCE_DIR) + "/songs/examples/example.toml";
  // The sample bytes of a WAV after its 44-byte header, or empty when the file is missing or holds
  // no more than the header.
  const auto samples = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    return bytes.size() > 44 ? std::vector<char>(bytes.begin() + 44, bytes.end()) : std::vector<char>();
  };
  test::ProcessResult r = runCommand(kKbx + " render " + example + " --solo bass -o " + dir + "/bass.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<char> bass = samples(dir + "/bass.wav");
  EXPECT_FALSE(bass.empty());
  EXPECT_NE(std::count(bass.begin(), bass.end(), 0), static_cast<long>(bass.size()));

  // The stems: one per device that feeds the final chain (glue -> room -> master).
  r = runCommand(kKbx + " render " + example + " --stems " + dir + "/stems");
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/stems")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"arp.wav", "bass_filter.wav", "bells.wav", "choir.wav", "drum_clip.wav",
                                          "flanger.wav", "hall.wav", "pad_chorus.wav"}));
  EXPECT_EQ(samples(dir + "/stems/bass_filter.wav"), bass);  // the bass's only way to the master

  // Muting every feeder leaves the master silent.
  r = runCommand(kKbx + " render " + example + " --mute arp,bass_filter,bells,choir,drum_clip,flanger,hall,pad_chorus -o " +
                 dir + "/none.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<char> none = samples(dir + "/none.wav");
  EXPECT_EQ(std::count(none.begin(), none.end(), 0), static_cast<long>(none.size()));

  // An unknown device is refused with status 2, and no output file is left behind.
  r = runCommand(kKbx + " render " + example + " --solo nobody -o " + dir + "/x.wav");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--solo: there is no device \"nobody\" in the song"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.wav"));
  std::filesystem::remove_all(dir);
}

TEST(KbxBank, FadeRingsALoopedSampleOnAndDiesAway) {
  const std::string soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  if (!std::filesystem::exists(soundFont)) GTEST_SKIP() << "no " << soundFont;
  const std::string dir = test::makeTempDir();
  const test::ProcessResult r = runCommand(kKbx + " bank --extract 'Music Box C5' --seconds 1.4 --fade 0.8 -o " + dir + "/box.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir + "/box.wav", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 44u);
  const size_t points = (bytes.size() - 44) / 2;
  EXPECT_EQ(points, static_cast<size_t>(1.4 * 44100));  // longer than the recording, which is 0.57 s
  const auto peak = [&](size_t from, size_t to) {
    int p = 0;
    // Rebuilds each little-endian value, and the int16_t cast restores its sign before the
    // magnitude is taken.
    for (size_t i = from; i < to; ++i) p = std::max(p, std::abs(static_cast<int16_t>(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8)));
    return p;
  };
  // The first 4410 points, 0.1 s, must reach past 16000, about half of full scale.
  EXPECT_GT(peak(0, 4410), 16000);
  // Points 30000 to 34410 lie at about 0.68 to 0.78 s.
  EXPECT_GT(peak(30000, 34410), 300);       // the loop still rings after the recording ends
  EXPECT_LT(peak(points - 441, points), 50);  // and the last 10 ms have faded
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lanterns
