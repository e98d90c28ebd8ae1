// Real-time playback: the streaming thread that keeps the ring two seconds ahead, and the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/song_engine.h"
#include "host/audio_output.h"

namespace lanterns {

class RealtimePlayer {
 public:
  static constexpr int kRingFrames = AudioOutput::kRingFrames;
  // One block at most: half the ring (framesAhead() never offers more).
  static constexpr int kMaxFramesAhead = 44100;
  // The longest row a song can have; every row is rendered whole, as the WAV renderer does, so
  // that playback is the same performance as the file whatever the cursor's timing.
  static constexpr int kMaxRowFrames = SongEngine::kBufferFrames;
  static constexpr int kPollMillis = 3;
  // A monotonic time in nanoseconds; tests pass a clock they move by hand.
  using Clock = std::function<int64_t()>;
  static int64_t steadyNanos();

  // The engine must be loaded with its buffers made; the ring must be silent.
  RealtimePlayer(SongEngine& engine, AudioOutput& output, Clock clock = &RealtimePlayer::steadyNanos);
  ~RealtimePlayer();
  RealtimePlayer(const RealtimePlayer&) = delete;
  RealtimePlayer& operator=(const RealtimePlayer&) = delete;

  // Starts the StreamThread and the clock.
  void startStream();
  // Frames the StreamThread may write now: those the play cursor has left behind, or 0 when the
  // write position is ahead of the cursor (or more than a second behind it).
  int framesAhead() const;
  // The position to show, in milliseconds; 0 until the first frame written is under the cursor.
  int64_t playbackMillis();
  // Asks the StreamThread to stop, waits for its answer (or for its end, if Play was refused).
  void stopStream();

  // Whether the StreamThread has ended: after a stop, or at once when the device refused Play.
  bool streamEnded() const { return ended_.load(); }
  bool playRefused() const { return playRefused_.load(); }
  // Whether the stream died while playing; the StreamThread then ended by itself.
  bool streamFailed() const { return streamFailed_.load(); }
  // Why Play was refused or the stream died; read once streamEnded().
  const std::string& playError() const { return playError_; }

  // One pass of the StreamThread's loop without its sleep: copies what the cursor freed from the
  // current row into the ring, and renders the next row once this one is used up. Returns the
  // frames written. Tests drive the ring with it (with the clock started by startClock) instead
  // of the thread.
  int streamPass();
  void startClock();

  // Switching songs while playing (loops, live reload). `next` is taken at the start of the
  // playing engine's row `atRow` (rows count through the song), instead of that row, and plays
  // on from its own position; it must be loaded with its buffers made. Until it is taken it may
  // be withdrawn. The engine it replaces is handed back through retiredEngine().
  void offerEngine(SongEngine* next, int atRow);
  // The same for a new version that differs only from `atRow` on: at that row the playing engine
  // takes over its streams (SongEngine::takeStreams) and plays on; `next`, holding the old ones,
  // is handed back through retiredEngine().
  void offerStreams(SongEngine* next, int atRow);
  // The offered engine if the StreamThread has not taken it, else nullptr.
  SongEngine* withdrawEngine();
  // The engine replaced by the last switch, once; nullptr when there is none to collect.
  SongEngine* retiredEngine() { return retired_.exchange(nullptr); }
  // How many switches have happened.
  int switches() const { return switches_.load(); }
  // From the start of row `row` (-1: never), the StreamThread writes silence instead of the song
  // until an engine offered for that row arrives.
  void setEndRow(int row) { endRow_.store(row); }
  // Whether the song has stopped at the end row, and the song frame at which it did (in the
  // numbering of playbackFrame()).
  bool atEnd() const { return atEnd_.load(); }
  int64_t endFrame() const { return endFrame_.load(); }
  // The position of the playing engine: the rows it has started.
  int rowsStarted() const { return rowsStarted_.load(); }
  // The song frame under the play cursor (negative while the ring's first silence plays), and the
  // song row it belongs to (-1 while none has been heard yet, or not known any more).
  int64_t playbackFrame() const;
  int rowAtFrame(int64_t frame) const;

  int64_t framesWritten() const { return framesWritten_.load(); }
  int writePosition() const { return writePosition_.load(); }
  int stopFlag() const { return stopFlag_.load(); }

 private:
  // The StreamThread: starts the ring, then refills it every 3 ms until the stop flag is set or
  // the stream dies.
  void StreamThread();

  // Publishes an offer of `kind` (0, or the streams-only bit) for row `atRow`.
  void offer(SongEngine* next, int atRow, uint64_t kind);
  // Takes the offered engine if it is due at the row about to start.
  void switchIfDue();
  void logRowStart();
  // Starts the engine's next row and renders it whole into the row buffer.
  void startRow();

  SongEngine* engine_;
  AudioOutput& output_;
  Clock clock_;
  // StreamThread only: the current row, rendered whole, and the frames of it not yet in the ring.
  std::vector<float> row_;
  int rowFrames_ = 0;
  int remainingFrames_ = 0;

  // Shared with the main thread, each read and written whole.
  std::atomic<int> writePosition_{0};
  std::atomic<int64_t> framesWritten_{-kRingFrames};
  std::atomic<int> busy_{0};
  // The offer: the row it is due at, above a flag, in one word, so that the StreamThread takes
  // exactly the offer whose row it checked; the engine beside it is read once it has been taken.
  std::atomic<uint64_t> offer_{0};
  std::atomic<SongEngine*> offered_{nullptr};
  std::atomic<SongEngine*> retired_{nullptr};
  std::atomic<int> switches_{0};
  std::atomic<int> endRow_{-1};
  std::atomic<bool> atEnd_{false};
  std::atomic<int64_t> endFrame_{0};
  std::atomic<int> rowsStarted_{0};
  // The latest row starts: the song frame each row's first frame has, and the row's number.
  static constexpr int kRowLog = 4096;
  std::atomic<int64_t> rowLogFrame_[kRowLog] = {};
  std::atomic<int> rowLogRow_[kRowLog] = {};
  std::atomic<int64_t> rowsLogged_{0};
  std::atomic<int> stopFlag_{0};  // 0 playing, 1 stop asked, -1 stopped
  std::atomic<bool> ended_{false};
  std::atomic<bool> playRefused_{false};
  std::atomic<bool> streamFailed_{false};
  std::string playError_;

  // The clock; main thread only.
  int64_t lastCounter_ = 0;
  double elapsedSeconds_ = 0.0;
  int64_t correction_ = 0;

  std::thread thread_;
};

}  // namespace lanterns
