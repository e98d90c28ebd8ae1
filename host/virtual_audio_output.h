// A ring without a device, whose play cursor the caller moves: the player's logic under test.
#pragma once

#include <atomic>
#include <vector>

#include "host/audio_output.h"

namespace lanterns {

// An AudioOutput with no device, for tests. The test moves the play cursor with setCursor, reads
// written frames back with frame(), sets the fail flags to drive each error path, and checks the
// call counters.
class VirtualAudioOutput : public AudioOutput {
 public:
  // The ring holds two int16 per frame (left and right) and starts zeroed, so an unwritten frame
  // reads back as silence.
  VirtualAudioOutput() : ring_(2 * static_cast<size_t>(kRingFrames), 0) {}

  int playCursor() const override { return cursor_.load(); }
  bool beginWrite(int start, int frames, RingRegion* region) override {
    if (failWrite) return false;
    // A write that runs past the ring's end wraps to its start. For example, with 1000 ring
    // frames, start 900 and 250 frames give 100 frames at 900 and 150 at frame 0.
    const int firstFrames = frames < kRingFrames - start ? frames : kRingFrames - start;
    region->first = ring_.data() + 2 * static_cast<size_t>(start);
    region->firstFrames = firstFrames;
    region->second = frames > firstFrames ? ring_.data() : nullptr;
    region->secondFrames = frames - firstFrames;
    ++writes;
    lastRegion = *region;
    return true;
  }
  void endWrite(const RingRegion&) override {}
  bool play(std::string* error) override {
    ++plays;
    if (failPlay) {
      *error = "the test refuses to play";
      return false;
    }
    playing = true;
    return true;
  }
  void stop() override {
    ++stops;
    playing = false;
  }
  bool failed(std::string* error) const override {
    if (!failStream) return false;
    *error = "the test's stream broke";
    return true;
  }

  // The frame is wrapped into the ring, so a test may pass a running frame count.
  void setCursor(int frame) { cursor_.store(frame % kRingFrames); }
  const int16_t* frame(int index) const { return ring_.data() + 2 * static_cast<size_t>(index); }

  // These fields are atomic, so another thread may read them while the test sets or checks them.
  std::atomic<bool> failPlay{false};
  std::atomic<bool> failWrite{false};
  std::atomic<bool> failStream{false};
  std::atomic<bool> playing{false};
  std::atomic<int> plays{0};
  std::atomic<int> stops{0};
  // writes and lastRegion are plain fields that record only the beginWrite calls that succeeded.
  int writes = 0;
  RingRegion lastRegion;

 private:
  std::vector<int16_t> ring_;
  std::atomic<int> cursor_{0};
};

}  // namespace lanterns
