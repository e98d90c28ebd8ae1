// Playing a song while it changes: a range played once or in a loop, and new versions of the
// song taken in at the row where playback is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/song_engine.h"
#include "host/audio_output.h"
#include "host/realtime_player.h"

namespace lanterns::kbx {

class LivePlayer {
 public:
  struct Range {
    uint32_t from = 0;
    int64_t to = -1;  // the row where playback stops (or starts again), -1 for none
    bool loop = false;
    // With reloads to come: an engine of the song kept this many rows (up to twice as many)
    // behind the playing one, from which a version that differs only after it is brought up to
    // the playing row instead of from the song's start. 0 keeps none.
    int trailRows = 0;
  };
  // Makes a new version of the song, or nothing with `message` saying why; called on the worker.
  using SongMaker = std::function<std::shared_ptr<const SongImage>(std::string* message)>;

  // Loads the song and brings it to range.from (the rows before rendered unheard, on every core,
  // or on `threads`), ready for start(). On a fault returns nothing with `error` set.
  static std::unique_ptr<LivePlayer> create(AudioOutput& output, std::shared_ptr<const SongImage> image,
                                            const EngineOptions& options, int threads, const Range& range,
                                            std::string* error);
  ~LivePlayer();

  // Seconds the first pre-roll took.
  double prerollSeconds() const { return prerollSeconds_; }
  RealtimePlayer& player() { return *player_; }
  // The rows per beat of the version playing, for showing bars.
  int rowsPerBeat() const { return rowsPerBeat_.load(); }

  // Starts the StreamThread and the worker that prepares loop passes and new versions.
  void start();
  // Asks for a new version: made and, if it can be, played from the row where playback is.
  void reload(SongMaker make);
  // Lines for the console from the worker (reload notices, compile errors), once each.
  std::vector<std::string> takeMessages();
  // Whether a range without a loop has been played to its end and heard.
  bool finished() const;
  // Stops the worker and the StreamThread.
  void stop();

  // For tests and benches: drives the worker by hand instead of its thread. Returns whether it
  // did something.
  bool workOnce();

 private:
  struct Song {
    std::shared_ptr<const SongImage> image;
    std::unique_ptr<SongEngine> engine;
    // Versions whose streams the engine took over from; kept while it lives.
    std::vector<std::shared_ptr<const SongImage>> earlier;
  };
  LivePlayer(AudioOutput& output, const EngineOptions& options, int threads, const Range& range);
  std::unique_ptr<Song> makeSong(std::shared_ptr<const SongImage> image, std::string* error) const;
  // Renders `song` on until it stands at `row`, starting it afresh if it is past that.
  bool bring(std::unique_ptr<Song>& song, uint32_t row, std::string* error);
  // Offers `song` until the StreamThread takes it, or only its streams; false if it must first be
  // brought further (or, for streams, cannot be taken in any more).
  bool offerUntilTaken(std::unique_ptr<Song>& song, int atRow, bool streamsOnly);
  void takeVersion(SongMaker make);
  // Takes `song`'s streams into `into` from the row it stands at.
  static void tradeStreams(Song& into, Song& song);
  void collectRetired();
  void takeReload();
  void prepareLoopPass();
  // Moves the trailing engine a few rows on, making it first if need be; false when it is where
  // it should be.
  bool maintainTrail();
  void worker();
  void say(std::string message);

  AudioOutput& output_;
  EngineOptions options_;
  int threads_;
  Range range_;
  double prerollSeconds_ = 0.0;
  std::vector<float> scratch_;

  // The songs alive: the one playing, and one offered or being prepared; worker only, once started.
  std::unique_ptr<Song> playing_;
  std::unique_ptr<Song> loopPass_;  // offered for range_.to
  std::unique_ptr<Song> trail_;     // behind the playing row, never offered as it is
  std::unique_ptr<RealtimePlayer> player_;

  std::atomic<int> rowsPerBeat_{4};

  std::mutex mutex_;
  std::condition_variable wake_;
  SongMaker reloadRequest_;
  bool stopping_ = false;
  std::vector<std::string> messages_;
  std::thread thread_;
};

}  // namespace lanterns::kbx
