// The song programs from the outside: render mode's file, bar and failures, and a missing device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"

namespace lanterns {
namespace {

using test::runCommand;

const std::string kBuild = LANTERNS_BUILD_DIR;

struct Program {
  const char* name;
  const char* wav;
  const char* banner;
};

const Program kPrograms[] = {
    {"lanterns-edit", "morvik_-_paper_lanterns_(compo_edit).wav",
     "\n \"Paper Lanterns\" (compo edit)\n by Morvik / Halyard\n Meridian 2020\n\n"},
    {"lanterns-full", "morvik_-_paper_lanterns.wav",
     "\n \"Paper Lanterns\"\n by Morvik / Halyard\n Meridian 2020\n\n"},
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

uint32_t u32(const std::string& b, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
}

// The image file each program carries, as its build recorded it.
std::string embeddedImage(const std::string& program) {
  std::string path = readText(kBuild + "/songs/" + program + ".image");
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

TEST(SongPrograms, RenderWritesTheSongUnderItsFixedName) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::string dir = test::makeTempDir();
    std::ofstream(dir + "/" + p.wav) << "an older file";  // replaced
    const test::ProcessResult r = runCommand("cd " + dir + " && " + kBuild + "/" + p.name + " -render");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string wav = readText(dir + "/" + p.wav);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(wav, 40), wav.size() - 44);
    EXPECT_EQ(u32(wav, 4), wav.size() - 8);
    EXPECT_FALSE(exists(dir + "/" + p.wav + ".part"));
    // The same bytes as the tool renders from the image file the program was built with.
    ASSERT_EQ(runCommand(kBuild + "/kbx render " + embeddedImage(p.name) + " -o " + dir + "/ref.wav").status,
              0);
    EXPECT_TRUE(wav == readText(dir + "/ref.wav"));
    // Banner, the empty bar, then the stars (every song here has at least 60 rows); no newline.
    const std::string bar = " Rendering WAV [" + std::string(60, '.') + "]\r Rendering WAV [";
    EXPECT_EQ(r.out, std::string(p.banner) + bar + std::string(60, '*'));
    runCommand("rm -rf " + dir);
  }
}

// Asking for help or the version plays nothing and renders nothing: status 0, and no file.
TEST(SongPrograms, HelpAndVersionInsteadOfPlaying) {
  const std::string dir = test::makeTempDir();
  for (const Program& p : kPrograms) {
    for (const char* flag : {"--help", "-h", "--help -render"}) {
      const test::ProcessResult r = runCommand("cd " + dir + " && " + kBuild + "/" + p.name + " " + flag + " </dev/null");
      EXPECT_EQ(r.status, 0) << p.name << " " << flag << ": " << r.err;
      EXPECT_NE(r.out.find("usage: " + std::string(p.name) + " [-render] [--threads N]"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Escape"), std::string::npos) << r.out;
      EXPECT_FALSE(exists(dir + "/" + p.wav)) << p.name << " " << flag;
    }
  }
  for (const Program& p : kPrograms) {
    const test::ProcessResult r = runCommand("cd " + dir + " && " + kBuild + "/" + p.name + " --version </dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string(p.name) + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("(commit "), std::string::npos) << r.out;
  }
  runCommand("rm -rf " + dir);
}

TEST(SongPrograms, UnwritableFileFailsAndLeavesNothing) {
  const Program& p = kPrograms[0];
  const std::string dir = test::makeTempDir();
  // A folder that no longer exists: the file cannot be created.
  test::ProcessResult r = runCommand("mkdir " + dir + "/gone && cd " + dir + "/gone && rmdir ../gone && " +
                                     kBuild + "/" + p.name + " -render");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(std::string("cannot create ") + p.wav), std::string::npos) << r.err;
  // A full disk: the unfinished file leads to /dev/full.
  const std::string part = dir + "/" + p.wav + ".part";
  ASSERT_EQ(symlink("/dev/full", part.c_str()), 0);
  r = runCommand("cd " + dir + " && " + kBuild + "/" + p.name + " -render");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir + "/" + p.wav));
  EXPECT_FALSE(exists(part));
  runCommand("rm -rf " + dir);
}

TEST(SongPrograms, InterruptedRenderFailsAndLeavesNothing) {
  for (const Program& p : kPrograms) {
    const std::string dir = test::makeTempDir();
    const std::string part = dir + "/" + p.wav + ".part";
    test::ProcessResult r = test::interruptMidRender("cd " + dir + " && exec " + kBuild + "/" + p.name + " -render", part);
    EXPECT_EQ(r.status, 1) << p.name;
    EXPECT_NE(r.err.find(std::string(p.name) + ": interrupted; " + p.wav + " was not written"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(dir + "/" + p.wav)) << p.name;
    EXPECT_FALSE(exists(part)) << p.name;
    runCommand("rm -rf " + dir);
  }
}

TEST(SongPrograms, NoAudioDeviceFailsPlaybackWithAReasonButNotRender) {
  if (exists("/dev/snd")) GTEST_SKIP() << "this machine has sound cards, so a device can always be opened";
  const std::string dir = test::makeTempDir();
  // An ALSA configuration whose default device does not exist, and no sound server.
  std::ofstream(dir + "/alsa.conf") << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
  for (const char* where : {"", "/x-render"}) {
    // A program kept in a folder named x-render still plays: the switch is looked for in the
    // arguments only.
    const std::string folder = dir + where;
    runCommand("mkdir -p " + folder + " && cp " + kBuild + "/lanterns-edit " + folder + "/");
    const test::ProcessResult r =
        runCommand("cd " + dir + " && ALSA_CONFIG_PATH=" + dir +
                   "/alsa.conf PULSE_SERVER=unix:/nonexistent timeout 20 " + folder + "/lanterns-edit");
    EXPECT_EQ(r.status, 1) << where;
    EXPECT_EQ(r.err, "lanterns-edit: cannot open the audio output: no audio output device found\n");
    EXPECT_EQ(r.out, kPrograms[0].banner);
    EXPECT_FALSE(exists(dir + "/" + kPrograms[0].wav));
  }
  // Render mode needs no device at all.
  const test::ProcessResult r = runCommand("cd " + dir + " && ALSA_CONFIG_PATH=" + dir +
                                           "/alsa.conf PULSE_SERVER=unix:/nonexistent " + kBuild +
                                           "/lanterns-edit -render");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir + "/" + kPrograms[0].wav));
  runCommand("rm -rf " + dir);
}

}  // namespace
}  // namespace lanterns
