// Live playback against the virtual output: ranges, loops and new versions taken in while the
// song plays, each heard exactly as the WAV renderer writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/song_engine.h"
#include "host/virtual_audio_output.h"
#include "host/system_dir.h"
#include "tools/kbx_commands.h"
#include "support/row_render.h"
#include "tools/live_player.h"
#include "tools/song_input.h"
#include "tools/song_compiler.h"

namespace lanterns::kbx {
namespace {

constexpr int kRing = AudioOutput::kRingFrames;
constexpr int kRowFrames = 5512;  // the fixture's tempo 120 at 4 rows per beat
const std::string kFixture = std::string(LANTERNS_SOURCE_DIR) + "/tests/data/songs/block_cuts.toml";

std::string fixtureText() {
  std::ifstream in(kFixture);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<const SongImage> compile(const std::string& text) {
  song::CompileResult r = song::compileSong(text, kFixture, {});
  EXPECT_TRUE(r.errors.empty());
  ImageError error;
  std::optional<SongImage> image = SongImage::parse(std::move(r.image), &error);
  EXPECT_TRUE(image) << error.message;
  return std::make_shared<const SongImage>(std::move(*image));
}

using test::renderRows;

std::vector<int16_t> rows(const std::vector<int16_t>& song, int from, int to) {
  return std::vector<int16_t>(song.begin() + 2L * from * kRowFrames, song.begin() + 2L * to * kRowFrames);
}

// Plays the ring like a sound card at several times real speed, keeping the frames the writer
// puts into it, until `frames` have been written or `until` says so.
class Listener {
 public:
  Listener(VirtualAudioOutput& output, RealtimePlayer& player) : output_(output), player_(player) {}

  void listen(int64_t frames, const std::function<bool()>& until = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (static_cast<int64_t>(heard.size()) / 2 < frames && std::chrono::steady_clock::now() < deadline) {
      if (until && until()) return;
      // The cursor stays a little ahead of the writer, as a card's does, and with a pace set no
      // faster than that many frames a millisecond.
      const int64_t written = player_.framesWritten() + kRing;
      const double millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
      if (cursor_ - written < 2000 && (framesPerMilli <= 0 || cursor_ < millis * framesPerMilli)) {
        cursor_ += 400;
        output_.setCursor(static_cast<int>(cursor_ % kRing));
      }
      collect();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    collect();
  }

  std::vector<int16_t> heard;
  // 0 plays as fast as the writer writes; 88.2 is twice real speed.
  double framesPerMilli = 0;

 private:
  void collect() {
    const int64_t written = player_.framesWritten() + kRing;
    for (; collected_ < written; ++collected_) {
      const int16_t* f = output_.frame(static_cast<int>(collected_ % kRing));
      heard.push_back(f[0]);
      heard.push_back(f[1]);
    }
  }

  VirtualAudioOutput& output_;
  RealtimePlayer& player_;
  int64_t cursor_ = 0;
  int64_t collected_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct Session {
  explicit Session(std::shared_ptr<const SongImage> image, LivePlayer::Range range = {}) {
    std::string error;
    live = LivePlayer::create(output, std::move(image), {}, 1, range, &error);
    EXPECT_TRUE(live) << error;
    listener = std::make_unique<Listener>(output, live->player());
    live->start();
  }
  ~Session() { live->stop(); }
  VirtualAudioOutput output;
  std::unique_ptr<LivePlayer> live;
  std::unique_ptr<Listener> listener;
};

// New versions taken in while playing, each by its own way, saved at or after `saveAt`. What is
// heard is the old song's rows up to the switch, then the new song's rows from there, each as a
// whole render has them:
// - the lead's route quieter: a new engine rendered from the song's start;
// - notes changed only from row 32 on: the playing engine takes the new streams at the next row
//   and keeps its state;
// - notes changed from row 24 on, saved at row 34: the engine kept 12 to 24 rows behind takes
//   them and is brought on from there.
TEST(LivePlayer, NewVersionPlaysOnFromTheRowWherePlaybackIs) {
  struct Case {
    const char* from;
    const char* to;
    int trailRows;
    int saveAt;
    const char* says;
  };
  const Case cases[] = {
      {"\"lead -> master 50%\"", "\"lead -> master 20%\"", 0, 12, "reloaded: the new version plays from row "},
      {"\"32 tune:+2\"", "\"32 tune:+5\"", 0, 12, "nothing before row 32 changed"},
      {"\"0 x5 chords\"", "\"0 x3 chords\", \"24 x2 chords:+2\"", 12, 34, "rendered on from row "},
  };
  const std::string text = fixtureText();
  for (const Case& c : cases) {
    std::string changed = text;
    changed.replace(changed.find(c.from), std::string(c.from).size(), c.to);
    const std::shared_ptr<const SongImage> before = compile(text), after = compile(changed);
    const std::vector<int16_t> a = renderRows(*before, 48), b = renderRows(*after, 48);
    ASSERT_NE(a, b) << c.to;

    LivePlayer::Range range;
    range.trailRows = c.trailRows;
    Session s(before, range);
    // At twice real speed, as a card would take it, so that the worker is not outrun by a writer
    // as fast as the processor (the sanitizers slow the worker more than the writer).
    s.listener->framesPerMilli = 88.2;
    s.listener->listen(48 * kRowFrames, [&] { return s.live->player().rowsStarted() >= c.saveAt; });
    s.live->reload([after](std::string*) { return after; });
    s.listener->listen(48 * kRowFrames);
    ASSERT_EQ(s.live->player().switches(), 1) << c.to;
    std::vector<int16_t> heard = s.listener->heard;
    heard.resize(a.size());
    size_t first = 0;
    while (first < heard.size() && heard[first] == a[first]) ++first;
    ASSERT_LT(first, heard.size()) << c.to << ": the new version was never heard";
    const int row = static_cast<int>(first / 2 / kRowFrames);
    EXPECT_GE(row, c.saveAt) << c.to;
    EXPECT_EQ(rows(heard, row, 48), rows(b, row, 48)) << c.to << ": switched at row " << row;
    const std::vector<std::string> messages = s.live->takeMessages();
    ASSERT_EQ(messages.size(), 1u) << c.to;
    EXPECT_NE(messages[0].find(c.says), std::string::npos) << messages[0];
  }
}

// A version that does not compile: its messages are reported and the old song plays on unharmed.
TEST(LivePlayer, VersionWithErrorsKeepsTheOldSong) {
  const std::shared_ptr<const SongImage> image = compile(fixtureText());
  const std::vector<int16_t> a = renderRows(*image, 32);
  Session s(image);
  s.listener->listen(8 * kRowFrames);
  s.live->reload([](std::string* why) {
    *why = "song.toml:12: \"cuttoff\" is not a parameter of PolySynth";
    return nullptr;
  });
  s.listener->listen(32 * kRowFrames);
  std::vector<int16_t> heard = s.listener->heard;
  heard.resize(a.size());
  EXPECT_EQ(heard, a);
  EXPECT_EQ(s.live->player().switches(), 0);
  const std::vector<std::string> messages = s.live->takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "song.toml:12: \"cuttoff\" is not a parameter of PolySynth\nthe song plays on as it was");
}

// A range played from row 8 to row 20, again and again: every pass is the whole render's rows.
TEST(LivePlayer, LoopPlaysTheRangeExactlyEachPass) {
  const std::shared_ptr<const SongImage> image = compile(fixtureText());
  const std::vector<int16_t> range = rows(renderRows(*image, 20), 8, 20);
  Session s(image, {8, 20, true});
  s.listener->listen(3 * 12 * kRowFrames + kRowFrames);
  std::vector<int16_t> heard = s.listener->heard;
  // Between passes the ring may get silence while the next pass is made ready; skip it.
  size_t at = 0;
  for (int pass = 0; pass < 3; ++pass) {
    while (at < heard.size() && heard[at] == 0 && heard[at + 1] == 0 && pass > 0) at += 2;
    ASSERT_LE(at + range.size(), heard.size()) << "pass " << pass;
    EXPECT_TRUE(std::equal(range.begin(), range.end(), heard.begin() + static_cast<long>(at))) << "pass " << pass;
    at += range.size();
  }
}

// A new version saved while a loop plays, changed inside the range: the pass parked at the
// range's start takes it, and from then on every pass is the new version's range.
TEST(LivePlayer, LoopTakesInANewVersion) {
  const std::string text = fixtureText();
  std::string changed = text;
  changed.replace(changed.find("\"0 x5 chords\""), 13, "\"0 chords\", \"8 chords:+1\", \"16 x3 chords\"");
  const std::shared_ptr<const SongImage> before = compile(text), after = compile(changed);
  const std::vector<int16_t> a = rows(renderRows(*before, 20), 8, 20), b = rows(renderRows(*after, 20), 8, 20);
  ASSERT_NE(a, b);
  Session s(before, {8, 20, true});
  s.listener->framesPerMilli = 88.2;
  s.listener->listen(40 * kRowFrames, [&] { return s.live->player().rowsStarted() >= 16; });
  const size_t reloadedAt = s.listener->heard.size();
  s.live->reload([after](std::string*) { return after; });
  s.listener->listen(80 * kRowFrames, [&] { return s.live->player().switches() >= 4; });
  const std::vector<int16_t>& heard = s.listener->heard;
  const auto tail = heard.begin() + static_cast<long>(reloadedAt);
  EXPECT_NE(std::search(tail, heard.end(), b.begin(), b.end()), heard.end()) << "no whole pass of the new version";
  // Once a pass of the new version has played, the old one never comes back.
  const auto firstNew = std::search(tail, heard.end(), b.begin(), b.end());
  EXPECT_EQ(std::search(firstNew, heard.end(), a.begin(), a.end()), heard.end());
}

// A range without a loop ends: silence after it, and the player says it has been heard.
TEST(LivePlayer, RangeEndsAndIsHeardToItsEnd) {
  const std::shared_ptr<const SongImage> image = compile(fixtureText());
  const std::vector<int16_t> range = rows(renderRows(*image, 16), 4, 16);
  Session s(image, {4, 16, false});
  s.listener->listen(30 * kRowFrames, [&] { return s.live->finished(); });
  EXPECT_TRUE(s.live->finished());
  const std::vector<int16_t>& heard = s.listener->heard;
  ASSERT_GE(heard.size(), range.size());
  EXPECT_TRUE(std::equal(range.begin(), range.end(), heard.begin()));
  for (size_t i = range.size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << "frame " << i / 2;
}

}  // namespace
}  // namespace lanterns::kbx

namespace lanterns::kbx {
namespace {

std::optional<int> difference(const SongImage& a, const SongImage& b) {
  SongEngine x, y;
  std::string error;
  EngineOptions options;
  options.warnings = false;
  EXPECT_TRUE(x.loadSong(a, options, &error)) << error;
  EXPECT_TRUE(y.loadSong(b, options, &error)) << error;
  return x.firstStreamDifference(y);
}

// What a new version may be taken over by a playing engine: only changed streams, master rows
// and length, found at their first differing row.
TEST(StreamDifference, OnlyStreamsAndLengthMayDiffer) {
  const std::string text = fixtureText();
  auto variant = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return compile(t);
  };
  const std::shared_ptr<const SongImage> song = compile(text);
  EXPECT_EQ(difference(*song, *song), std::optional<int>(INT32_MAX));
  EXPECT_EQ(difference(*song, *variant("\"32 tune:+2\"", "\"32 tune:+5\"")), std::optional<int>(32));
  EXPECT_EQ(difference(*song, *variant("rows = 48", "rows = 50")), std::optional<int>(INT32_MAX));
#ifndef _WIN32  // the stored song's samples are WAV files, which the Windows build cannot read
  {
    std::vector<std::string> files;
    std::string message;
    const std::shared_ptr<const SongImage> full = compileSourceVersion(
        std::string(LANTERNS_SOURCE_DIR) + "/songs/lanterns_full.toml", bankUnder(defaultSystemDir()), &files, &message);
    ASSERT_TRUE(full) << message;
    EXPECT_TRUE(difference(*full, *full).has_value());
  }
#endif
  EXPECT_EQ(difference(*song, *variant("\"lead -> master 50%\"", "\"lead -> master 20%\"")), std::nullopt);
  EXPECT_EQ(difference(*song, *variant("unison = 2", "unison = 3")), std::optional<int>(0));
}

}  // namespace
}  // namespace lanterns::kbx
