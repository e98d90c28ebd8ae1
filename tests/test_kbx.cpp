// The kbx tool from the outside: render, info, help and the refusal of broken files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/image_builder.h"
#include "support/process.h"

namespace lanterns {
namespace {

using test::ImageBuilder;
using test::runCommand;

const std::string kKbx = std::string(LANTERNS_BUILD_DIR) + "/kbx";

std::string writeFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(Kbx, RenderWritesTheWholeSongWithPatchedSizes) {
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  b.songRows = 3;
  b.masterVolume = {255, 255};
  b.masterRowsPerBeat = {255, 8};  // the second row is shorter
  b.masterTempo = {255, 255};
  const std::string image = writeFile(dir, "song.kbx", b.bytes());
  test::ProcessResult r = runCommand(kKbx + " render " + image);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> wav = readFile(dir + "/song.wav");
  const uint32_t frames = 5127 + 2 * (2646000 / (129 * 8));
  ASSERT_EQ(wav.size(), 44 + 4u * frames);
  EXPECT_EQ(u32(wav, 40), 4u * frames);
  EXPECT_EQ(u32(wav, 4), 4u * frames + 36);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");

  r = runCommand(kKbx + " render " + image + " --rows 1 -o " + dir + "/one.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir + "/one.wav").size(), 44u + 4 * 5127);
  runCommand("rm -rf " + dir);
}

TEST(Kbx, InfoDescribesTheImage) {
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  b.songRows = 2064;
  test::DeviceSpec clip;
  clip.type = 2;
  clip.firstRow = 3;
  clip.lastRow = 9;
  clip.rows = {{1, 2}};
  b.add(clip);
  b.route(1, 0, 200);
  const std::string image = writeFile(dir, "song.kbx", b.bytes());
  test::ProcessResult r = runCommand(kKbx + " info " + image);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tempo 129, 4 rows per beat, 5127 samples per row"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2064 rows, 3:59"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Clipper"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 ->   0  gain 200"), std::string::npos) << r.out;
  r = runCommand(kKbx + " info --json " + image);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"firstRow\": 3, \"lastRow\": 9"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"order\": [1]"), std::string::npos) << r.out;
  runCommand("rm -rf " + dir);
}

TEST(Kbx, BrokenFilesGiveOneLineAndStatusTwo) {
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  std::vector<uint8_t> bytes = b.bytes();
  bytes[4] = 0;
  const std::string bad = writeFile(dir, "bad.kbx", bytes);
  for (const std::string cmd : {"info", "render"}) {
    test::ProcessResult r = runCommand(kKbx + " " + cmd + " " + bad);
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_EQ(r.err, "kbx: " + bad + ": byte 4: tempo is 0\n") << cmd;
    r = runCommand(kKbx + " " + cmd + " " + dir + "/missing.kbx");
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::ifstream(dir + "/bad.wav").good());
  runCommand("rm -rf " + dir);
}

// Ctrl-C (a real SIGINT) in the middle of a long render.
TEST(Kbx, InterruptedRenderFailsAndLeavesNoFile) {
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  b.songRows = 100000;  // nearly four hours: far from done when the signal comes
  const std::string image = writeFile(dir, "song.kbx", b.bytes());
  const std::string wav = dir + "/song.wav";
  test::ProcessResult r = test::interruptMidRender(kKbx + " render " + image, wav + ".part");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("interrupted; " + wav + " was not written"), std::string::npos) << r.err;
  EXPECT_FALSE(std::ifstream(wav).good());
  EXPECT_FALSE(std::ifstream(wav + ".part").good());
  runCommand("rm -rf " + dir);
}

TEST(Kbx, UnwritableOutputFailsWithoutLeavingAFile) {
  const std::string dir = test::makeTempDir();
  const std::string image = writeFile(dir, "song.kbx", ImageBuilder().bytes());
  test::ProcessResult r = runCommand(kKbx + " render " + image + " -o /dev/full");
  EXPECT_EQ(r.status, 1);
  r = runCommand(kKbx + " render " + image + " -o " + dir + "/no/such/folder/out.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
  runCommand("rm -rf " + dir);
}

TEST(Kbx, HelpExitsWithZero) {
  for (const std::string args : {"--help", "render --help", "info --help"}) {
    test::ProcessResult r = runCommand(kKbx + " " + args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << args;
  }
}

}  // namespace
}  // namespace lanterns
