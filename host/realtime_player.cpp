// The StreamThread renders each row whole and copies it into what the play cursor has freed, one
// block never spanning two rows; the clock runs on a monotonic counter and is pulled back onto
// the audio position past 500 ms.
#include "host/realtime_player.h"

#include <pthread.h>
#include <sched.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cstdlib>

#include "engine/maths.h"

namespace lanterns {

namespace {
// The ring's length: what has been written is heard that much later.
constexpr double kRingMillis = 2000.0;
constexpr int64_t kCorrectionMillis = 500;
// The low bits of an offer.
constexpr uint64_t kOffered = 1;
constexpr uint64_t kStreamsOnly = 2;
}  // namespace

int64_t RealtimePlayer::steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

RealtimePlayer::RealtimePlayer(SongEngine& engine, AudioOutput& output, Clock clock)
    : engine_(&engine),
      output_(output),
      clock_(std::move(clock)),
      row_(2 * static_cast<size_t>(kMaxRowFrames), 0.0f) {}

RealtimePlayer::~RealtimePlayer() {
  if (thread_.joinable()) stopStream();
}

void RealtimePlayer::startClock() {
  lastCounter_ = clock_();
  elapsedSeconds_ = 0.0;
  correction_ = 0;
}

void RealtimePlayer::startStream() {
  stopFlag_.store(0);
  ended_.store(false);
  thread_ = std::thread([this] { StreamThread(); });
  // Time-critical where the system allows it; an ordinary thread otherwise.
#ifdef _WIN32
  SetThreadPriority(pthread_gethandle(thread_.native_handle()), THREAD_PRIORITY_TIME_CRITICAL);
#else
  sched_param param = {};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param);
#endif
  startClock();
}

int RealtimePlayer::framesAhead() const {
  const int d = (output_.playCursor() - writePosition_.load() + kRingFrames) % kRingFrames;
  return d <= kMaxFramesAhead ? d : 0;
}

int RealtimePlayer::streamPass() {
  // Stopped at the end row: silence, whatever the cursor frees, until an engine comes for it.
  const bool silent = atEnd_.load();
  int n = framesAhead();
  if (!silent && remainingFrames_ < n) n = remainingFrames_;
  if (n > 0) {
    const float* from = row_.data() + 2 * static_cast<size_t>(rowFrames_ - remainingFrames_);
    busy_.store(1);
    const int at = writePosition_.load();
    RingRegion region;
    // A region that cannot be had is skipped but counted, so the clock and the write position
    // stay in step with the cursor.
    if (output_.beginWrite(at, n, &region)) {
      if (silent) {
        std::fill(region.first, region.first + 2 * region.firstFrames, int16_t{0});
        if (region.second != nullptr) std::fill(region.second, region.second + 2 * region.secondFrames, int16_t{0});
      } else {
        engine_->toInt16(from, region.first, 2 * region.firstFrames);
        if (region.second != nullptr) {
          engine_->toInt16(from + 2 * region.firstFrames, region.second, 2 * region.secondFrames);
        }
      }
      output_.endWrite(region);
    }
    framesWritten_.fetch_add(n);
    writePosition_.store((at + n) % kRingFrames);
    busy_.store(0);
  }
  if (silent) {
    switchIfDue();
    return n;
  }
  remainingFrames_ -= n;
  if (remainingFrames_ == 0) {
    switchIfDue();
    if (engine_->songPosition() == endRow_.load()) {
      endFrame_.store(framesWritten_.load() + kRingFrames);
      atEnd_.store(true);
      return n;
    }
    startRow();
  }
  return n;
}

void RealtimePlayer::startRow() {
  // The row is rendered while the ring still holds at least a second, so a pass that renders
  // takes a few milliseconds of that margin and is never heard.
  logRowStart();
  engine_->advanceRow();
  rowsStarted_.store(engine_->songPosition());
  rowFrames_ = engine_->samplesPerRow();
  engine_->renderBlock(row_.data(), rowFrames_);
  remainingFrames_ = rowFrames_;
}

void RealtimePlayer::switchIfDue() {
  uint64_t offer = offer_.load();
  if (offer == 0 || static_cast<int>(offer >> 32) != engine_->songPosition()) return;
  if (!offer_.compare_exchange_strong(offer, 0)) return;
  if ((offer & kStreamsOnly) != 0) {
    SongEngine* next = offered_.load();
    engine_->takeStreams(*next);
    retired_.store(next);
    switches_.fetch_add(1);
    return;
  }
  retired_.store(engine_);
  engine_ = offered_.load();
  rowsStarted_.store(engine_->songPosition());
  if (atEnd_.load()) {
    atEnd_.store(false);
    startRow();
  }
  switches_.fetch_add(1);
}

void RealtimePlayer::logRowStart() {
  const int64_t i = rowsLogged_.load();
  rowLogFrame_[i % kRowLog].store(framesWritten_.load() + kRingFrames);
  rowLogRow_[i % kRowLog].store(engine_->songPosition());
  rowsLogged_.store(i + 1);
}

void RealtimePlayer::offer(SongEngine* next, int atRow, uint64_t kind) {
  offered_.store(next);
  offer_.store(static_cast<uint64_t>(static_cast<uint32_t>(atRow)) << 32 | kOffered | kind);
}

void RealtimePlayer::offerEngine(SongEngine* next, int atRow) { offer(next, atRow, 0); }

void RealtimePlayer::offerStreams(SongEngine* next, int atRow) { offer(next, atRow, kStreamsOnly); }

SongEngine* RealtimePlayer::withdrawEngine() { return offer_.exchange(0) != 0 ? offered_.load() : nullptr; }

int64_t RealtimePlayer::playbackFrame() const {
  int64_t f = framesWritten_.load();
  if (busy_.load() == 0) f += framesAhead();
  return f;
}

int RealtimePlayer::rowAtFrame(int64_t frame) const {
  const int64_t logged = rowsLogged_.load();
  for (int64_t i = logged - 1; i >= 0 && i >= logged - kRowLog + 1; --i) {
    if (rowLogFrame_[i % kRowLog].load() <= frame) {
      if (atEnd_.load() && frame >= endFrame_.load()) return -1;
      return rowLogRow_[i % kRowLog].load();
    }
  }
  return -1;
}

void RealtimePlayer::StreamThread() {
  std::string error;
  if (!output_.play(&error)) {
    playError_ = error;
    playRefused_.store(true);
    ended_.store(true);
    return;
  }
  // SSE arithmetic is already double where the code asks for it; only the rounding mode matters.
  std::fesetround(FE_TONEAREST);
  for (;;) {
    if (output_.failed(&error)) {
      playError_ = error;
      streamFailed_.store(true);
      break;
    }
    streamPass();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
    if (stopFlag_.load() != 0) break;
  }
  output_.stop();
  stopFlag_.store(-1);
  ended_.store(true);
}

int64_t RealtimePlayer::playbackMillis() {
  const int64_t f = playbackFrame();
  // 44.1 as a 32-bit float, as the display always had.
  int64_t audio = rintToInt64(static_cast<double>(f) / static_cast<double>(44.1f));
  if (audio < 0) audio = 0;
  if (audio == 0) return 0;
  const int64_t now = clock_();
  elapsedSeconds_ += static_cast<double>(now - lastCounter_) / 1e9;
  lastCounter_ = now;
  int64_t shown = rintToInt64(elapsedSeconds_ * 1000.0 - kRingMillis + static_cast<double>(correction_));
  if (shown < 0) shown = 0;
  if (std::llabs(shown - audio) > kCorrectionMillis) correction_ += audio - shown;
  return shown;
}

void RealtimePlayer::stopStream() {
  if (!thread_.joinable()) return;
  stopFlag_.store(1);
  while (stopFlag_.load() != -1 && !ended_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  thread_.join();
}

}  // namespace lanterns
