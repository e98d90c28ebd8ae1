// What the real-time player needs of a sound device: a looping two-second ring of 16-bit stereo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lanterns {

// A writable region of the ring: one piece, or two when it wraps past the ring's end.
struct RingRegion {
  int16_t* first = nullptr;
  int firstFrames = 0;
  int16_t* second = nullptr;
  int secondFrames = 0;
};

// A ring of kRingFrames frames at 44100 Hz (left, right, signed 16-bit) that starts silent and,
// once playing, loops. The play cursor is the next frame the device takes from the ring.
class AudioOutput {
 public:
  static constexpr int kRingFrames = 88200;
  static constexpr int kSampleRate = 44100;

  virtual ~AudioOutput() = default;
  // The frame under the play cursor, 0 .. kRingFrames - 1.
  virtual int playCursor() const = 0;
  // The region of `frames` frames from ring frame `start`; false when it cannot be had.
  virtual bool beginWrite(int start, int frames, RingRegion* region) = 0;
  // Hands a region filled after beginWrite back to the device.
  virtual void endWrite(const RingRegion& region) = 0;
  // Starts looping playback; false (with `error` set) when the device refuses.
  virtual bool play(std::string* error) = 0;
  virtual void stop() = 0;
  // Whether the playing stream has died on its own (the device or the sound server went away);
  // then `error` says why. Asked by the writer between passes.
  virtual bool failed(std::string* error) const = 0;
};

// The platform's default sound device with a silent ring (PortAudio on Linux, DirectSound on
// Windows); null, with `error` saying why, when none can be opened.
std::unique_ptr<AudioOutput> openDefaultAudioOutput(std::string* error);

}  // namespace lanterns
