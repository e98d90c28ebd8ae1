// The ring played through the default PortAudio output device.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_output.h"

namespace lanterns {

class PortAudioOutput : public AudioOutput {
 public:
  // Opens the default output device for 16-bit stereo at 44100 Hz with a silent ring; on failure
  // returns null and says why in `error`.
  static std::unique_ptr<PortAudioOutput> open(std::string* error);
  ~PortAudioOutput() override;

  int playCursor() const override { return cursor_.load(std::memory_order_acquire); }
  bool beginWrite(int start, int frames, RingRegion* region) override;
  void endWrite(const RingRegion& region) override;
  bool play(std::string* error) override;
  void stop() override;
  bool failed(std::string* error) const override;

  // The device's callback: copies `frames` frames from the play cursor on and advances it.
  void fill(int16_t* out, unsigned long frames);

 private:
  PortAudioOutput();

  void* stream_ = nullptr;  // PaStream
  bool started_ = false;
  std::vector<int16_t> ring_;
  std::atomic<int> cursor_{0};
  // Released after every written region and acquired by the callback, so the samples written
  // behind the play cursor are seen complete when the cursor comes round to them.
  std::atomic<uint32_t> published_{0};
};

}  // namespace lanterns
