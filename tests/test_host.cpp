// The song programs' host: console text, the render bar and WAV sizes, the real-time ring and clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/song_engine.h"
#include "host/console_out.h"
#include "host/escape_key.h"
#include "host/interrupt.h"
#include "host/realtime_player.h"
#include "host/render_bar.h"
#include "host/song_modes.h"
#include "host/virtual_audio_output.h"
#include "host/wav_render.h"
#include "support/image_builder.h"
#include "support/process.h"
#include "support/row_render.h"
#include "tools/song_compiler.h"

namespace lanterns {
namespace {

using test::DeviceSpec;
using test::ImageBuilder;

TEST(ConsoleOut, FormatsEveryCase) {
  struct Case {
    const char* format;
    std::initializer_list<ConsoleArg> args;
    const char* want;
  };
  const Case cases[] = {
      {"%8d", {125}, "     125"},
      {"%02d", {7}, "07"},
      {"%02d", {123}, "123"},
      {"%s", {static_cast<const char*>(nullptr)}, "(null)"},
      {"%5s", {"ab"}, "   ab"},
      {"%-5s", {"ab"}, "ab   "},
      {"%c", {65}, "A"},
      {"%x", {255}, "ff"},
      {"%X", {255}, "FF"},
      {"%u", {-1}, "4294967295"},
      {"%d", {INT32_MIN}, "-2147483648"},
      {"%d", {0}, "0"},
      {"%05d", {-42}, "-0042"},
      {"%5d", {-42}, "  -42"},
      {"%-5d", {-42}, "-42  "},
      {"%-05d", {-42}, "-4200"},
      {"%08x", {0xBEEF}, "0000beef"},
      {"[%f|%d]", {7}, "[|7]"},  // an unknown letter leaves its argument
      {"100%%", {}, "100%"},
      {"stop%", {}, "stop"},  // a trailing '%' writes nothing
      {"%0-5d", {3}, "5d"},   // '-' counts only right after '%'
      {"%8d [%02d:%02d]\r", {60000, 1, 0}, "   60000 [01:00]\r"},
      {"%8d [%02d:%02d]\r", {6000000, 100, 0}, " 6000000 [100:00]\r"},
      {"\n \"Paper Lanterns\"\n by Morvik / Halyard\n Meridian 2020\n\n",
       {},
       "\n \"Paper Lanterns\"\n by Morvik / Halyard\n Meridian 2020\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatConsole(c.format, c.args), c.want) << "format " << c.format;
  // The count covers pad characters and the sign.
  testing::internal::CaptureStdout();
  const int count = ConsoleOut("%05d|%-4s", -42, "x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-0042|x   ");
  EXPECT_EQ(count, 10);
}

TEST(RenderBar, StarsFollowTheRowsOfA2064RowSong) {
  RenderBar bar;
  EXPECT_EQ(bar.advance(0, 2064), " Rendering WAV [" + std::string(60, '.') + "]\r Rendering WAV [");
  std::vector<uint32_t> starRows;
  for (uint32_t row = 1; row <= 2064; ++row) {
    const std::string text = bar.advance(row, 2064);
    if (!text.empty()) {
      EXPECT_EQ(text, "*");
      starRows.push_back(row);
    }
  }
  ASSERT_EQ(starRows.size(), 60u);
  EXPECT_EQ(starRows.front(), 35u);
  EXPECT_EQ(starRows[1], 69u);  // 69 x 60 / 2064 = 2
  EXPECT_EQ(starRows.back(), 2064u);

  // At most one star per row: a 20-row song leaves 40 dots.
  RenderBar shortBar;
  std::string drawn;
  for (uint32_t row = 1; row <= 20; ++row) drawn += shortBar.advance(row, 20);
  EXPECT_EQ(drawn, std::string(20, '*'));
  EXPECT_EQ(shortBar.stars(), 60);
}

TEST(RenderSwitch, FoundInArgumentsOnly) {
  struct Case {
    std::vector<const char*> argv;
    bool render;
  };
  const Case cases[] = {
      {{"lanterns-edit", "-render"}, true},      {{"lanterns-edit", "-rendering"}, true},
      {{"lanterns-edit", "x-render"}, true},     {{"lanterns-edit", "a", "b-render-c"}, true},
      {{"lanterns-edit", "-Render"}, false},     {{"lanterns-edit"}, false},
      {{"/home/x-render/lanterns-edit"}, false}, {{"/home/x-render/lanterns-edit", "-ren", "der"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasRenderSwitch(static_cast<int>(c.argv.size()), c.argv.data()), c.render) << c.argv.back();
  }
}

TEST(EscapeKey, LoneEscapeOnly) {
  const unsigned char esc[] = {0x1B};
  const unsigned char arrow[] = {0x1B, '[', 'A'};
  const unsigned char f5[] = {0x1B, '[', '1', '5', '~'};
  const unsigned char arrowThenEsc[] = {0x1B, 'O', 'B', 'q', 0x1B};
  const unsigned char text[] = {'q', '\n'};
  EXPECT_TRUE(holdsLoneEscape(esc, 1));
  EXPECT_FALSE(holdsLoneEscape(arrow, 3));
  EXPECT_FALSE(holdsLoneEscape(f5, 5));
  EXPECT_TRUE(holdsLoneEscape(arrowThenEsc, 5));
  EXPECT_FALSE(holdsLoneEscape(text, 2));
}

// Whether EscapeKey watches a pseudo-terminal on standard input: as the foreground of its own
// terminal, as a terminal that is not the process's controlling one (setsid, supervisors), and
// not as a background job, which would be stopped for changing the modes. The answer comes back
// as the child's exit status, after the terminal's modes were put back.
TEST(EscapeKey, WatchesEveryTerminalButThatOfABackgroundJob) {
  enum class Setting { kForeground, kNotControlling, kBackgroundJob };
  struct Case {
    Setting setting;
    bool watching;
  };
  for (const Case c : {Case{Setting::kForeground, true}, Case{Setting::kNotControlling, true},
                       Case{Setting::kBackgroundJob, false}}) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t child = fork();
    if (child == 0) {
      setsid();
      if (c.setting != Setting::kNotControlling) ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, STDIN_FILENO);
      if (c.setting == Setting::kBackgroundJob) {
        // A job of its own beside the session leader's, which keeps the terminal's foreground.
        const pid_t job = fork();
        if (job != 0) {
          int jobStatus = 0;
          waitpid(job, &jobStatus, WUNTRACED);
          _exit(WIFEXITED(jobStatus) ? WEXITSTATUS(jobStatus) : 4);
        }
        setpgid(0, 0);
        signal(SIGTTOU, SIG_DFL);
      }
      termios before = {}, after = {};
      tcgetattr(STDIN_FILENO, &before);
      bool watching = false;
      {
        EscapeKey key;
        watching = key.watching();
      }
      tcgetattr(STDIN_FILENO, &after);
      _exit(after.c_lflag != before.c_lflag ? 3 : watching ? 1 : 0);
    }
    close(slave);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "killed: setting " << static_cast<int>(c.setting);
    EXPECT_EQ(WEXITSTATUS(status), c.watching ? 1 : 0) << "setting " << static_cast<int>(c.setting);
  }
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(WavRender, SizesAreRowsTimesSamplesPerRow) {
  struct Case {
    int tempo, rowsPerBeat;
    uint32_t rows;
  };
  const Case cases[] = {{129, 4, 3}, {120, 4, 5}, {254, 254, 7}, {1, 30, 1}, {129, 4, 0}};
  const std::string dir = test::makeTempDir();
  for (const Case& c : cases) {
    ImageBuilder b;
    b.tempo = c.tempo;
    b.rowsPerBeat = c.rowsPerBeat;
    b.songRows = c.rows;
    const SongImage image = b.image();
    SongEngine engine;
    std::string error;
    ASSERT_TRUE(engine.loadSong(image, EngineOptions{}, &error)) << error;
    engine.createBuffers();
    std::vector<uint32_t> calls;
    const std::string path = dir + "/out.wav";
    ASSERT_TRUE(renderSongToWav(
        engine, image.maxSamplesPerRow(), c.rows, path,
        [&](uint32_t done, uint32_t) { calls.push_back(done); }, &error))
        << error;
    const uint32_t s = static_cast<uint32_t>(2646000 / (c.tempo * c.rowsPerBeat));
    const std::vector<uint8_t> wav = readFile(path);
    ASSERT_EQ(wav.size(), 44 + 4ull * c.rows * s) << c.tempo << "x" << c.rowsPerBeat;
    EXPECT_EQ(u32(wav, 40), 4 * c.rows * s);
    EXPECT_EQ(u32(wav, 4), 4 * c.rows * s + 36);
    ASSERT_EQ(calls.size(), c.rows + 1);  // the empty bar first, then one call per row
    for (uint32_t i = 0; i <= c.rows; ++i) EXPECT_EQ(calls[i], i);
  }
  test::runCommand("rm -rf " + dir);
}

TEST(WavRender, InterruptedRenderLeavesNoFile) {
  ImageBuilder b;
  b.songRows = 10;
  const SongImage image = b.image();
  SongEngine engine;
  std::string error;
  ASSERT_TRUE(engine.loadSong(image, EngineOptions{}, &error)) << error;
  engine.createBuffers();
  const std::string dir = test::makeTempDir();
  const std::string path = dir + "/song.wav";
  std::ofstream(path) << "an older file";
  // Ctrl-C arrives while the third row is written.
  const bool done = renderSongToWav(
      engine, image.maxSamplesPerRow(), 10, path,
      [](uint32_t row, uint32_t) {
        if (row == 3) setInterruptRequested(true);
      },
      &error);
  setInterruptRequested(false);
  EXPECT_FALSE(done);
  EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
  EXPECT_EQ(engine.songPosition(), 3);
  EXPECT_EQ(readFile(path).size(), 13u);  // the older file is untouched
  EXPECT_TRUE(readFile(path + ".part").empty());
  test::runCommand("rm -rf " + dir);
}

// A generator whose every frame tells its own index, so the ring shows where each frame went.
class RampDevice : public Device {
 public:
  static float value(int64_t frame) { return static_cast<float>((frame % 20000) / 20000.0 - 0.5); }
  bool render(float* buffer, int frames, float) override {
    // A processor too busy to render: one block, once, takes stallMillis to come.
    if (stallMillis > 0 && frame_ + frames > stallAt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stallMillis.exchange(0)));
      stalled = true;
    }
    for (int i = 0; i < frames; ++i) {
      buffer[2 * i] = value(frame_);
      buffer[2 * i + 1] = -value(frame_);
      ++frame_;
    }
    return true;
  }

  int64_t stallAt = 0;
  std::atomic<int> stallMillis{0};
  std::atomic<bool> stalled{false};

 private:
  int64_t frame_ = 0;
};

// A song whose sound changes wherever its rows are cut into blocks (tests/data/songs).
std::vector<uint8_t> blockCutsImage() {
  const song::CompileResult r =
      song::compileSongFile(std::string(LANTERNS_SOURCE_DIR) + "/tests/data/songs/block_cuts.toml", {});
  EXPECT_TRUE(r.errors.empty());
  return r.image;
}

size_t differingSamples(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) d += a[i] != b[i];
  return d;
}

// The fixture is worth its name: cut into blocks, its rows sound different.
TEST(BlockCuts, TheSongSoundsDifferentlyWhenItsRowsAreCut) {
  const std::vector<uint8_t> bytes = blockCutsImage();
  ASSERT_FALSE(bytes.empty());
  ImageError imageError;
  const std::optional<SongImage> image = SongImage::parse(bytes, &imageError);
  ASSERT_TRUE(image) << imageError.message;
  const std::vector<int16_t> whole = test::renderRows(*image, 48);
  EXPECT_GT(differingSamples(whole, test::renderRows(*image, 48, 441)), whole.size() / 10);
}

// The writer follows a cursor that frees anything from nothing to more than half the ring between
// passes; what reaches the ring is the song as the WAV renderer writes it, frame for frame.
TEST(BlockCuts, PlaybackWritesTheRenderWhateverTheCursorFrees) {
  const std::vector<uint8_t> bytes = blockCutsImage();
  ASSERT_FALSE(bytes.empty());
  ImageError imageError;
  const std::optional<SongImage> image = SongImage::parse(bytes, &imageError);
  ASSERT_TRUE(image) << imageError.message;
  constexpr int kRing = AudioOutput::kRingFrames;
  const std::vector<int16_t> expected = test::renderRows(*image, 56);  // past the song's end
  const int64_t frames = static_cast<int64_t>(expected.size() / 2);

  SongEngine engine;
  std::string error;
  ASSERT_TRUE(engine.loadSong(*image, {}, &error)) << error;
  engine.createBuffers();
  VirtualAudioOutput output;
  RealtimePlayer player(engine, output);
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> freed(0, 46000);
  std::vector<int16_t> heard;
  int cursor = 0;
  while (static_cast<int64_t>(heard.size()) < 2 * frames) {
    const int64_t before = player.framesWritten();
    const int from = player.writePosition();
    cursor = (cursor + (random() % 8 == 0 ? freed(random) : freed(random) % 600)) % kRing;
    output.setCursor(cursor);
    player.streamPass();
    for (int64_t i = 0; i < player.framesWritten() - before; ++i) {
      const int16_t* f = output.frame(static_cast<int>((from + i) % kRing));
      heard.push_back(f[0]);
      heard.push_back(f[1]);
    }
    // A cursor that went round past the write position frees nothing until it comes back.
    if (player.framesAhead() == 0) cursor = player.writePosition();
  }
  heard.resize(expected.size());
  ASSERT_EQ(differingSamples(heard, expected), 0u);
}

class Player : public ::testing::Test {
 protected:
  static constexpr int kRing = AudioOutput::kRingFrames;

  Player() {
    ImageBuilder b;
    DeviceSpec synth;
    synth.type = 20;
    synth.channels = 1;
    synth.rows = {std::vector<uint8_t>(30, 0)};
    b.add(synth);
    b.route(1, 0);
    image_ = std::make_unique<SongImage>(b.image());
    std::vector<std::unique_ptr<Device>> devices(2);
    auto ramp = std::make_unique<RampDevice>();
    ramp_ = ramp.get();
    devices[1] = std::move(ramp);
    engine_.loadWithDevices(*image_, std::move(devices));
    engine_.createBuffers();
    player_ = std::make_unique<RealtimePlayer>(engine_, output_, [this] { return nowNanos_; });
  }

  // Moves the play cursor to `frame` and lets the writer fill what it freed, as the thread would.
  void playTo(int frame) {
    output_.setCursor(frame);
    for (int guard = 0; guard < 1000 && player_->framesAhead() > 0; ++guard) player_->streamPass();
  }
  int16_t expected(int64_t songFrame, int channel) const {
    const float v = RampDevice::value(songFrame);
    return engine_.toInt16(channel == 0 ? v : -v);
  }
  void advanceMillis(int64_t ms) { nowNanos_ += ms * 1000000; }

  std::unique_ptr<SongImage> image_;
  RampDevice* ramp_ = nullptr;
  SongEngine engine_;
  VirtualAudioOutput output_;
  int64_t nowNanos_ = 1000000000;
  std::unique_ptr<RealtimePlayer> player_;
};

TEST_F(Player, FramesAheadIsWhatTheCursorFreedUpToHalfTheRing) {
  EXPECT_EQ(player_->framesAhead(), 0);
  output_.setCursor(1000);
  EXPECT_EQ(player_->framesAhead(), 1000);
  output_.setCursor(44100);
  EXPECT_EQ(player_->framesAhead(), 44100);
  output_.setCursor(44101);  // above half the ring: the writer counts as ahead of the cursor
  EXPECT_EQ(player_->framesAhead(), 0);
  output_.setCursor(kRing - 1);
  EXPECT_EQ(player_->framesAhead(), 0);
}

TEST_F(Player, BlocksNeverSpanRowsAndWrapInTwoPieces) {
  const int spr = engine_.samplesPerRow();  // 5127 at the builder's timing
  player_->streamPass();                    // the first pass only starts the first row
  EXPECT_EQ(engine_.songPosition(), 1);
  EXPECT_EQ(player_->framesWritten(), -kRing);
  output_.setCursor(spr + 100);
  EXPECT_EQ(player_->streamPass(), spr);  // the rest of the row, not a frame more
  EXPECT_EQ(engine_.songPosition(), 2);
  EXPECT_EQ(player_->streamPass(), 100);
  playTo(44100);
  playTo(kRing - 300);
  EXPECT_EQ(player_->writePosition(), kRing - 300);
  // Cursor past the ring's start: the next block crosses the end unless a row ends first.
  output_.setCursor(1200);
  int wrapped = 0;
  for (int guard = 0; guard < 10 && player_->framesAhead() > 0; ++guard) {
    player_->streamPass();
    if (output_.lastRegion.second != nullptr) ++wrapped;
  }
  ASSERT_EQ(wrapped, 1);
  const RingRegion& r = output_.lastRegion;
  EXPECT_GT(r.firstFrames, 0);
  EXPECT_GT(r.secondFrames, 0);
  EXPECT_EQ(player_->writePosition(), 1200);
  const int64_t total = player_->framesWritten() + kRing;
  EXPECT_EQ(total % kRing, player_->writePosition());
  // The ring holds the last 88200 song frames, each at its index modulo the ring.
  for (int64_t g = total - kRing; g < total; ++g) {
    const int16_t* f = output_.frame(static_cast<int>(g % kRing));
    ASSERT_EQ(f[0], expected(g, 0)) << "song frame " << g;
    ASSERT_EQ(f[1], expected(g, 1)) << "song frame " << g;
  }
}

TEST_F(Player, DisplayStaysAtZeroWhileTheSilenceOfTheRingPlays) {
  player_->startClock();
  // The cursor takes two seconds to play the silence the ring started with.
  for (int ms = 0; ms < 2000; ms += 100) {
    playTo(ms * 441 / 10 % kRing);
    advanceMillis(100);
    EXPECT_EQ(player_->playbackMillis(), 0) << "at " << ms << " ms";
  }
  playTo(4410);  // 2.1 s: the first written frames are under the cursor
  advanceMillis(100);
  EXPECT_EQ(player_->playbackMillis(), 100);
}

TEST_F(Player, ClockIsPulledBackPast500Milliseconds) {
  player_->startClock();
  int cursor = 0;
  auto play = [&](int ms) {
    for (int step = 0; step < ms; step += 100) {
      cursor = (cursor + 4410) % kRing;
      playTo(cursor);
    }
  };
  play(3000);  // audio at 1000 ms
  advanceMillis(3000);
  EXPECT_EQ(player_->playbackMillis(), 1000);
  // The counter runs 400 ms ahead of the audio: shown as it is, no correction.
  advanceMillis(1400);
  play(1000);
  EXPECT_EQ(player_->playbackMillis(), 2400);
  // 700 ms ahead: shown once, then pulled back onto the audio from the next call.
  advanceMillis(1300);
  play(1000);
  EXPECT_EQ(player_->playbackMillis(), 3700);
  EXPECT_EQ(player_->playbackMillis(), 3000);
  // Behind by 600 ms (a stalled counter): the same rule pulls it forward.
  play(600);
  EXPECT_EQ(player_->playbackMillis(), 3000);
  EXPECT_EQ(player_->playbackMillis(), 3600);
}

TEST_F(Player, StopHandshakeStopsTheRing) {
  player_->startStream();
  output_.setCursor(2000);
  for (int i = 0; i < 2000 && player_->framesWritten() < -kRing + 2000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(player_->framesWritten(), -kRing + 2000);
  EXPECT_TRUE(output_.playing.load());
  player_->stopStream();
  EXPECT_EQ(player_->stopFlag(), -1);
  EXPECT_TRUE(player_->streamEnded());
  EXPECT_FALSE(player_->playRefused());
  EXPECT_EQ(output_.plays.load(), 1);
  EXPECT_EQ(output_.stops.load(), 1);
  EXPECT_FALSE(output_.playing.load());
}

TEST_F(Player, RefusedPlayEndsTheThreadAndStopDoesNotWait) {
  output_.failPlay = true;
  player_->startStream();
  for (int i = 0; i < 2000 && !player_->streamEnded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(player_->streamEnded());
  EXPECT_TRUE(player_->playRefused());
  EXPECT_EQ(player_->playError(), "the test refuses to play");
  player_->stopStream();  // returns although the thread never answers with -1
  EXPECT_EQ(player_->stopFlag(), 1);
  EXPECT_EQ(output_.stops.load(), 0);
  EXPECT_EQ(player_->playbackMillis(), 0);
}

TEST_F(Player, RegionThatCannotBeHadStillCountsItsFrames) {
  player_->streamPass();
  output_.failWrite = true;
  playTo(1000);
  EXPECT_EQ(player_->framesWritten(), -kRing + 1000);
  EXPECT_EQ(player_->writePosition(), 1000);
}

TEST_F(Player, StreamThatDiesEndsTheThreadWithItsReason) {
  player_->startStream();
  output_.setCursor(2000);
  for (int i = 0; i < 2000 && player_->framesWritten() < -kRing + 2000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  output_.failStream = true;
  for (int i = 0; i < 2000 && !player_->streamEnded(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(player_->streamEnded());
  EXPECT_TRUE(player_->streamFailed());
  EXPECT_FALSE(player_->playRefused());
  EXPECT_EQ(player_->playError(), "the test's stream broke");
  EXPECT_EQ(output_.stops.load(), 1);
  player_->stopStream();  // the thread has already ended: returns at once
  EXPECT_EQ(output_.stops.load(), 1);
}

// Real time with a device that plays 44.1 frames a millisecond, while one block of the song takes
// 1.2 s to render: the ring plays on (its old content), the writer starts again once the cursor
// comes round, and the shown position, run ahead of what is heard, is pulled back. The stall comes
// at 2.2 s of song, when the display has started (song frames are heard two seconds after they
// are written).
TEST_F(Player, StarvedRenderingPlaysOnAndThePositionIsPulledBack) {
  ramp_->stallAt = 97020;
  ramp_->stallMillis = 1200;
  player_ = std::make_unique<RealtimePlayer>(engine_, output_);
  const auto start = std::chrono::steady_clock::now();
  player_->startStream();
  int64_t lastShown = 0, largestDrop = 0, writtenAtStall = 0, shown = 0;
  bool resumed = false;
  for (int pass = 0; pass < 4000 && !resumed; ++pass) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    output_.setCursor(static_cast<int>(ms.count() * 441 / 10 % kRing));
    shown = player_->playbackMillis();
    largestDrop = std::max(largestDrop, lastShown - shown);
    lastShown = shown;
    if (ramp_->stalled && writtenAtStall == 0) writtenAtStall = player_->framesWritten();
    // Playing on: a quarter of a second of song written after the stall.
    resumed = ramp_->stalled && ramp_->stallMillis == 0 && player_->framesWritten() > writtenAtStall + 11025;
    std::this_thread::sleep_for(std::chrono::milliseconds(RealtimePlayer::kPollMillis));
  }
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(player_->streamEnded());
  EXPECT_GE(largestDrop, 500) << "the shown position was never pulled back";
  EXPECT_GT(shown, 0);
  player_->stopStream();
  EXPECT_EQ(output_.stops.load(), 1);
}

}  // namespace
}  // namespace lanterns
