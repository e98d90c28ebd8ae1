// The worker of live playback: it brings each new version of the song, and each new pass of a
// loop, to the row where it is due, rendering the rows before it unheard, and offers it to the
// StreamThread, which switches at that row's start. Nothing here runs on the StreamThread.
#include "tools/live_player.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "engine/task_graph.h"
#include "tools/song_position.h"
#include "tools/song_preroll.h"

namespace lanterns::kbx {

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Sound leaves the ring for the device's own buffers: the end is heard a little after it is played.
constexpr int64_t kDeviceLatencyFrames = 8820;

}  // namespace

LivePlayer::LivePlayer(AudioOutput& output, const EngineOptions& options, int threads, const Range& range)
    : output_(output), options_(options), threads_(threads), range_(range) {}

std::unique_ptr<LivePlayer> LivePlayer::create(AudioOutput& output, std::shared_ptr<const SongImage> image,
                                               const EngineOptions& options, int threads, const Range& range,
                                               std::string* error) {
  std::unique_ptr<LivePlayer> live(new LivePlayer(output, options, threads, range));
  live->playing_ = live->makeSong(std::move(image), error);
  if (!live->playing_) return nullptr;
  const SteadyClock::time_point start = SteadyClock::now();
  prerollEngine(*live->playing_->engine, range.from, live->scratch_);
  live->prerollSeconds_ = secondsSince(start);
  live->rowsPerBeat_.store(live->playing_->image->rowsPerBeat());
  live->player_ = std::make_unique<RealtimePlayer>(*live->playing_->engine, output);
  if (range.to >= 0) live->player_->setEndRow(static_cast<int>(range.to));
  return live;
}

LivePlayer::~LivePlayer() { stop(); }

std::unique_ptr<LivePlayer::Song> LivePlayer::makeSong(std::shared_ptr<const SongImage> image,
                                                       std::string* error) const {
  auto song = std::make_unique<Song>();
  song->image = std::move(image);
  song->engine = std::make_unique<SongEngine>();
  if (!song->engine->loadSong(*song->image, options_, error)) return nullptr;
  song->engine->createBuffers(song->image->maxSamplesPerRow());
  song->engine->setThreads(threads_ > 0 ? threads_ : allCores());
  return song;
}

void LivePlayer::start() {
  player_->startStream();
  thread_ = std::thread([this] { worker(); });
}

void LivePlayer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (player_) player_->stopStream();
}

void LivePlayer::reload(SongMaker make) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reloadRequest_ = std::move(make);
  }
  wake_.notify_all();
}

std::vector<std::string> LivePlayer::takeMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.swap(messages_);
  return out;
}

void LivePlayer::say(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(message));
}

bool LivePlayer::finished() const {
  return !range_.loop && player_->atEnd() && player_->playbackFrame() >= player_->endFrame() + kDeviceLatencyFrames;
}

void LivePlayer::worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    const bool did = workOnce();
    lock.lock();
    if (!did) wake_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

bool LivePlayer::workOnce() {
  collectRetired();
  SongMaker make;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    make.swap(reloadRequest_);
  }
  if (make) {
    takeVersion(std::move(make));
    return true;
  }
  if (range_.loop && range_.to >= 0 && !loopPass_) {
    prepareLoopPass();
    return true;
  }
  return maintainTrail();
}

bool LivePlayer::maintainTrail() {
  if (range_.trailRows <= 0) return false;
  const int target = player_->rowsStarted() - range_.trailRows;
  if (target <= 0) return false;
  std::string error;
  if (!trail_) {
    trail_ = makeSong(playing_->image, &error);
    if (!trail_) return false;
  }
  const int at = trail_->engine->songPosition();
  if (at >= target - range_.trailRows) return false;
  // A few rows at a time, so that a new version never waits long for the worker.
  constexpr int kRowsPerStep = 8;
  prerollEngine(*trail_->engine, static_cast<uint32_t>(std::min(target, at + kRowsPerStep)), scratch_);
  return true;
}

void LivePlayer::takeVersion(SongMaker make) {
  std::string message;
  std::shared_ptr<const SongImage> image = make(&message);
  if (!image) {
    say(message + "\nthe song plays on as it was");
    return;
  }
  std::string error;
  std::unique_ptr<Song> song = makeSong(image, &error);
  if (!song) {
    say("cannot load the new version: " + error + "\nthe song plays on as it was");
    return;
  }
  const SteadyClock::time_point start = SteadyClock::now();
  auto ready = [&] {
    char took[32];
    std::snprintf(took, sizeof took, "%.2f s", secondsSince(start));
    return std::string(took);
  };
  // A pass of the loop offered for the old version must not come back after the new one.
  std::unique_ptr<Song> pass;
  if (loopPass_) {
    if (player_->withdrawEngine() != nullptr) {
      pass = std::move(loopPass_);
    } else {
      while (player_->retiredEngine() == nullptr) std::this_thread::yield();
      playing_ = std::move(loopPass_);
    }
  }
  // Only the rows to come differ: the playing engine takes the new streams at the next row.
  const std::optional<int> same = playing_->engine->firstStreamDifference(*song->engine);
  while (same) {
    const int next = player_->rowsStarted() + 1;
    if (player_->atEnd() || *same < next || (range_.to >= 0 && next >= range_.to)) break;
    if (!offerUntilTaken(song, next, true)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      continue;
    }
    // The spares stand where both versions are alike: they take the new streams too.
    if (pass && *same >= static_cast<int>(range_.from)) {
      std::unique_ptr<Song> fresh = makeSong(image, &error);
      if (fresh) {
        tradeStreams(*pass, *fresh);
        loopPass_ = std::move(pass);
        player_->offerEngine(loopPass_->engine.get(), static_cast<int>(range_.to));
      }
    }
    if (trail_ && *same >= trail_->engine->songPosition()) {
      std::unique_ptr<Song> fresh = makeSong(image, &error);
      if (fresh) tradeStreams(*trail_, *fresh);
    } else {
      trail_.reset();
    }
    const std::string changed = *same == INT32_MAX ? "its rows are as they were"
                                                   : "nothing before row " + std::to_string(*same) + " changed";
    say("reloaded: the new version plays from " + describeRow(next, rowsPerBeat()) + " (ready in " + ready() + "; " +
        changed + ")");
    return;
  }
  // A spare engine standing at a row before which both versions are alike (the trailing one, or
  // the loop's next pass) takes the new streams and is brought on from there, not from row 0.
  std::unique_ptr<Song>* spare = nullptr;
  const int playing = player_->rowsStarted();
  for (std::unique_ptr<Song>* candidate : {&trail_, &pass}) {
    if (!*candidate) continue;
    const int at = (*candidate)->engine->songPosition();
    if (at > playing) continue;
    const std::optional<int> alike = (*candidate)->engine->firstStreamDifference(*song->engine);
    if (alike && *alike >= at && (spare == nullptr || at > (*spare)->engine->songPosition())) spare = candidate;
  }
  std::string from;
  if (spare != nullptr) {
    tradeStreams(**spare, *song);
    song = std::move(*spare);
    from = "; rendered on from " + describeRow(song->engine->songPosition(), rowsPerBeat());
  }
  pass.reset();
  trail_.reset();
  for (;;) {
    uint32_t want = 0;
    int at = 0;
    // The first row the StreamThread has not started yet, and one more for the time it takes.
    const int next = player_->rowsStarted() + 1;
    if (player_->atEnd() || (range_.to >= 0 && next >= range_.to)) {
      if (!range_.loop) {
        say("the new version came after the range ended; play again to hear it");
        return;
      }
      want = range_.from;
      at = static_cast<int>(range_.to);
    } else {
      want = static_cast<uint32_t>(next);
      at = next;
    }
    if (!bring(song, want, &error)) {
      if (!error.empty()) say("cannot load the new version: " + error);
      return;
    }
    if (offerUntilTaken(song, at, false)) break;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
  }
  rowsPerBeat_.store(playing_->image->rowsPerBeat());
  say("reloaded: the new version plays from " + describeRow(playing_->engine->songPosition() - 1, rowsPerBeat()) +
      " (ready in " + ready() + from + ")");
}

void LivePlayer::tradeStreams(Song& into, Song& song) {
  into.engine->takeStreams(*song.engine);
  into.earlier.push_back(into.image);
  into.image = song.image;
}

bool LivePlayer::bring(std::unique_ptr<Song>& song, uint32_t row, std::string* error) {
  if (static_cast<uint32_t>(song->engine->songPosition()) > row) {
    song = makeSong(song->image, error);
    if (!song) return false;
  }
  error->clear();
  return prerollEngine(*song->engine, row, scratch_, [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  });
}

bool LivePlayer::offerUntilTaken(std::unique_ptr<Song>& song, int atRow, bool streamsOnly) {
  const int before = player_->switches();
  if (streamsOnly) {
    player_->offerStreams(song->engine.get(), atRow);
  } else {
    player_->offerEngine(song->engine.get(), atRow);
  }
  for (;;) {
    bool give_up = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      give_up = stopping_;
    }
    // Passed by: the StreamThread has started that row, or stopped at another.
    give_up = give_up || player_->rowsStarted() > atRow || (player_->atEnd() && atRow != range_.to);
    if (player_->switches() == before && give_up && player_->withdrawEngine() != nullptr) return false;
    if (player_->switches() != before) {
      SongEngine* retired = nullptr;
      while ((retired = player_->retiredEngine()) == nullptr) std::this_thread::yield();
      if (streamsOnly) {
        // The engine that came back holds the old streams; the playing one, the new.
        playing_->earlier.push_back(playing_->image);
        playing_->image = song->image;
        song.reset();
      } else {
        playing_ = std::move(song);
      }
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void LivePlayer::prepareLoopPass() {
  std::string error;
  std::unique_ptr<Song> pass = makeSong(playing_->image, &error);
  if (!pass || !bring(pass, range_.from, &error)) {
    if (!error.empty()) say("cannot prepare the loop's next pass: " + error);
    return;
  }
  loopPass_ = std::move(pass);
  player_->offerEngine(loopPass_->engine.get(), static_cast<int>(range_.to));
}

void LivePlayer::collectRetired() {
  if (!loopPass_) return;
  SongEngine* retired = player_->retiredEngine();
  if (retired == nullptr) return;
  // Only a pass of the loop is taken while the worker is not looking.
  playing_ = std::move(loopPass_);
}

}  // namespace lanterns::kbx
