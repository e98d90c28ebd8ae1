// Real-time playback through PortAudio, ALSA and a PulseAudio server, inside a pseudo-terminal:
// Escape ends it, the terminal comes back as it was, and what was heard is the whole song as it
// renders offline, sample for sample, although its sound changes wherever a row is cut.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace lanterns {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kBuild = LANTERNS_BUILD_DIR;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

std::vector<int16_t> readSamples(const std::string& path, size_t skip) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<int16_t> out;
  for (size_t i = skip; i + 1 < bytes.size(); i += 2) {
    out.push_back(
        static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

// The last time shown by the position line "%8d [%02d:%02d]\r" in `text`, or -1.
int64_t lastShownMillis(const std::string& text) {
  const size_t end = text.rfind(']');
  if (end == std::string::npos || end < 15) return -1;
  const size_t start = end - 15;
  if (text[start + 8] != ' ' || text[start + 9] != '[') return -1;
  return std::atoll(text.substr(start, 8).c_str());
}

pid_t spawn(const std::vector<std::string>& args, int outFd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (outFd >= 0) dup2(outFd, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// One run of the player in a pseudo-terminal while the sink's monitor is recorded.
struct PlayRun {
  int status = -1;
  std::string output;
  termios before = {}, after = {};
  bool sawRawMode = false;
  std::string recording;  // raw 16-bit stereo file
};

PlayRun playInTerminal(const std::vector<std::string>& command, const std::string& dir, const std::string& sink,
                       int attempt, int64_t escapeAtMillis, int limitSeconds, const std::string& stopKey) {
  PlayRun run;
  run.recording = dir + "/rec" + std::to_string(attempt) + ".raw";
  const int recFd = open(run.recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t recorder = spawn(
      {"parec", "-d", sink + ".monitor", "--format=s16le", "--rate=44100", "--channels=2", "--raw"}, recFd);
  close(recFd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  tcgetattr(slave, &run.before);
  const pid_t player = fork();
  if (player == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    setenv("PULSE_SINK", sink.c_str(), 1);
    // Under the sanitizers: the sound server's client plugins, unloaded at exit, keep
    // allocations the leak checker cannot attribute; the player's own code is leak-checked by
    // the tests that run it without a device.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
    }
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);

  bool sentEscape = false;
  const Clock::time_point start = Clock::now();
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) run.output.append(buf, static_cast<size_t>(n));
    }
    termios now = {};
    if (!sentEscape && tcgetattr(master, &now) == 0 && !(now.c_lflag & ICANON)) run.sawRawMode = true;
    // Escape a second and a half after the song's end: the server may be up to a second behind
    // the position the player shows.
    if (!sentEscape && lastShownMillis(run.output) >= escapeAtMillis) {
      sentEscape = write(master, stopKey.data(), stopKey.size()) == static_cast<ssize_t>(stopKey.size());
    }
    if (waitpid(player, &run.status, WNOHANG) == player) break;
    if (Clock::now() - start > std::chrono::seconds(limitSeconds)) {
      kill(player, SIGKILL);
      waitpid(player, &run.status, 0);
      run.output += "\n[the player did not stop within " + std::to_string(limitSeconds) + " s]";
      break;
    }
  }
  tcgetattr(master, &run.after);
  close(master);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(recorder, SIGINT);
  waitpid(recorder, nullptr, 0);
  return run;
}

// Empty when the recording holds the whole render sample for sample, once aligned on the
// render's first clearly audible frame; otherwise what differs.
std::string compareWithRender(const std::vector<int16_t>& ref, const std::vector<int16_t>& rec) {
  constexpr size_t kWindow = 512;
  const size_t kCompare = ref.size();
  size_t w = 0;
  while (w < ref.size() && std::abs(ref[w]) < 1000) ++w;
  w &= ~size_t{1};
  if (w + kWindow > ref.size() || kCompare > ref.size()) return "the render is too short";
  size_t k = 0;
  while (k + kWindow <= rec.size() &&
         !std::equal(ref.begin() + static_cast<long>(w), ref.begin() + static_cast<long>(w + kWindow),
                     rec.begin() + static_cast<long>(k))) {
    k += 2;
  }
  if (k + kWindow > rec.size() || k < w) {
    return "the render's first notes are not among the " + std::to_string(rec.size() / 2) +
           " recorded frames";
  }
  const size_t origin = k - w;
  if (origin + kCompare > rec.size()) return "the recording ends too soon after the song began";
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < kCompare; ++i) {
    if (rec[origin + i] != ref[i] && differing++ == 0) first = i;
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " samples differ, the first at song frame " + std::to_string(first / 2);
}

// Plays `command` until a second and a half past the end of `ref` and compares what was heard.
// A Windows program under Wine sets the terminal's modes through Wine's console, which also adds
// cursor sequences of its own to the output, so only its sound, its position and its clean stop
// (by Ctrl-C) are held to the same rules.
void expectHeardAsRendered(const std::vector<std::string>& command, const std::vector<int16_t>& ref,
                           const std::string& dir, const std::string& sink, bool underWine = false) {
  const int64_t songMillis = static_cast<int64_t>(ref.size() / 2 * 1000 / 44100);
  // A sound server starved of processor time inserts silence of its own; the player's part is
  // exact, so one clean run of three is asked for, and every run must stop cleanly.
  std::string audio = "not run";
  for (int attempt = 0; attempt < 3 && !audio.empty(); ++attempt) {
    const PlayRun run = playInTerminal(command, dir, sink, attempt, songMillis + 1500, underWine ? 60 : 20,
                                       underWine ? std::string("\x03") : std::string("\x1b"));
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    audio = compareWithRender(ref, readSamples(run.recording, 0));
    if (underWine) {
      EXPECT_TRUE(std::regex_search(run.output, std::regex(" {4,7}[1-9][0-9]* \\[00:0[0-9]\\]"))) << run.output;
      if (!audio.empty()) std::printf("%s, attempt %d: %s\n", command[1].c_str(), attempt + 1, audio.c_str());
      continue;
    }
    EXPECT_TRUE(run.before.c_lflag & ICANON);
    EXPECT_TRUE(run.sawRawMode);
    EXPECT_EQ(run.after.c_lflag, run.before.c_lflag);
    EXPECT_EQ(run.after.c_cc[VMIN], run.before.c_cc[VMIN]);
    EXPECT_EQ(run.after.c_cc[VTIME], run.before.c_cc[VTIME]);
    // The position line, rewritten in place, with a time past zero before Escape (kbx adds the
    // row and bar).
    EXPECT_TRUE(std::regex_search(run.output,
                                  std::regex(" {4,7}[1-9][0-9]* \\[00:0[0-9]\\]( +row [0-9]+, bar [0-9]+:[1-4] *)?\r")))
        << run.output;
    if (!audio.empty()) std::printf("%s, attempt %d: %s\n", command[0].c_str(), attempt + 1, audio.c_str());
  }
  EXPECT_EQ(audio, "") << command[0] << ": recordings kept in " << dir;
}

std::string soundServerSink() {
  if (test::runCommand("pactl info").status != 0) return "";
  // scripts/test.sh provides a silent sink of its own; otherwise the server's default sink.
  const char* named = std::getenv("LANTERNS_TEST_SINK");
  std::string sink = named != nullptr ? named : "";
  if (sink.empty() || test::runCommand("pactl list short sinks | grep -qw " + sink).status != 0) {
    sink = trim(test::runCommand("pactl get-default-sink").out);
  }
  return sink;
}

// kbx play of a song whose sound changes wherever a row is cut: the whole song, exactly.
TEST(Playback, HeardThroughTheSoundServerAsItRendersOffline) {
  const std::string sink = soundServerSink();
  if (sink.empty()) GTEST_SKIP() << "no PulseAudio server with a sink reachable";
  const std::string dir = test::makeTempDir();
  const test::ProcessResult build = test::runCommand(kBuild + "/kbx build " + std::string(LANTERNS_SOURCE_DIR) +
                                                     "/tests/data/songs/block_cuts.toml -o " + dir + "/tune.kbx");
  ASSERT_EQ(build.status, 0) << build.err;
  const test::ProcessResult render =
      test::runCommand(kBuild + "/kbx render " + dir + "/tune.kbx -o " + dir + "/tune.wav");
  ASSERT_EQ(render.status, 0) << render.err;
  expectHeardAsRendered({kBuild + "/kbx", "play", dir + "/tune.kbx"}, readSamples(dir + "/tune.wav", 44), dir, sink);
  if (!HasFailure()) test::runCommand("rm -rf " + dir);
}

// The song program itself: its song's first 64 rows as its image renders them.
TEST(Playback, SongProgramHeardAsItsImageRenders) {
  const std::string sink = soundServerSink();
  if (sink.empty()) GTEST_SKIP() << "no PulseAudio server with a sink reachable";
  const std::string dir = test::makeTempDir();
  std::string image = test::runCommand("cat " + kBuild + "/songs/lanterns-edit.image").out;
  image = trim(image);
  const test::ProcessResult render =
      test::runCommand(kBuild + "/kbx render " + image + " --rows 64 -o " + dir + "/edit.wav");
  ASSERT_EQ(render.status, 0) << render.err;
  expectHeardAsRendered({kBuild + "/lanterns-edit"}, readSamples(dir + "/edit.wav", 44), dir, sink);
  if (!HasFailure()) test::runCommand("rm -rf " + dir);
}

// The Windows song program under Wine, when scripts/test-windows.sh names its build folder: the
// DirectSound ring through Wine's PulseAudio driver, stopped by Ctrl-C through the console's
// handler (Wine's console on a terminal keeps a lone Escape as the start of a key's sequence).
TEST(Playback, WindowsSongProgramUnderWineHeardAsItsImageRenders) {
  const char* winBuild = std::getenv("LANTERNS_WINE_BUILD");
  if (winBuild == nullptr || *winBuild == 0) GTEST_SKIP() << "LANTERNS_WINE_BUILD names no Windows build";
  const std::string sink = soundServerSink();
  if (sink.empty()) GTEST_SKIP() << "no PulseAudio server with a sink reachable";
  const std::string dir = test::makeTempDir();
  const std::string image = trim(test::runCommand("cat " + kBuild + "/songs/lanterns-edit.image").out);
  const test::ProcessResult render =
      test::runCommand(kBuild + "/kbx render " + image + " --rows 64 -o " + dir + "/edit.wav");
  ASSERT_EQ(render.status, 0) << render.err;
  expectHeardAsRendered({std::string(LANTERNS_SOURCE_DIR) + "/scripts/wine-run.sh", std::string(winBuild) + "/lanterns-edit.exe"},
                        readSamples(dir + "/edit.wav", 44), dir, sink, /*underWine=*/true);
  if (!HasFailure()) test::runCommand("rm -rf " + dir);
}

}  // namespace
}  // namespace lanterns
