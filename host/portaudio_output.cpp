// PortAudio stand-in for the sound device: its callback copies frames out of the ring at the play
// cursor and advances the cursor, wrapping at the ring's end.
#include "host/portaudio_output.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lanterns {

namespace {

// The audio libraries print their device probing on stderr; our own message says what failed.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

bool gInitialized = false;

int streamCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* self) {
  static_cast<PortAudioOutput*>(self)->fill(static_cast<int16_t*>(output), frames);
  return paContinue;
}

}  // namespace

PortAudioOutput::PortAudioOutput() : ring_(2 * static_cast<size_t>(kRingFrames), 0) {}

std::unique_ptr<PortAudioOutput> PortAudioOutput::open(std::string* error) {
  std::unique_ptr<PortAudioOutput> out(new PortAudioOutput());
  PaError err = paNoError;
  {
    QuietStderr quiet;
    err = Pa_Initialize();
    if (err == paNoError) {
      gInitialized = true;
      const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
      if (device == paNoDevice) {
        err = paDeviceUnavailable;
      } else {
        PaStreamParameters params = {};
        params.device = device;
        params.channelCount = 2;
        params.sampleFormat = paInt16;
        // The ring is the margin against scheduling delays; the device's own buffer only needs
        // to ride out the sound server's start (below 0.1 s it underruns on loaded machines).
        params.suggestedLatency = std::max(Pa_GetDeviceInfo(device)->defaultHighOutputLatency, 0.1);
        err = Pa_OpenStream(&out->stream_, nullptr, &params, kSampleRate, paFramesPerBufferUnspecified,
                            paNoFlag, &streamCallback, out.get());
      }
    }
  }
  if (err != paNoError) {
    *error = err == paDeviceUnavailable ? "no audio output device found" : Pa_GetErrorText(err);
    return nullptr;  // the destructor terminates the library
  }
  return out;
}

PortAudioOutput::~PortAudioOutput() {
  if (stream_ != nullptr) {
    stop();
    Pa_CloseStream(stream_);
  }
  if (gInitialized) {
    Pa_Terminate();
    gInitialized = false;
  }
}

void PortAudioOutput::fill(int16_t* out, unsigned long frames) {
  published_.load(std::memory_order_acquire);
  int cursor = cursor_.load(std::memory_order_relaxed);
  while (frames > 0) {
    const unsigned long room = static_cast<unsigned long>(kRingFrames - cursor);
    const unsigned long n = frames < room ? frames : room;
    std::memcpy(out, ring_.data() + 2 * static_cast<size_t>(cursor), n * 4);
    out += 2 * n;
    frames -= n;
    cursor = static_cast<int>((static_cast<unsigned long>(cursor) + n) % kRingFrames);
  }
  cursor_.store(cursor, std::memory_order_release);
}

bool PortAudioOutput::beginWrite(int start, int frames, RingRegion* region) {
  const int firstFrames = frames < kRingFrames - start ? frames : kRingFrames - start;
  region->first = ring_.data() + 2 * static_cast<size_t>(start);
  region->firstFrames = firstFrames;
  region->second = frames > firstFrames ? ring_.data() : nullptr;
  region->secondFrames = frames - firstFrames;
  return true;
}

void PortAudioOutput::endWrite(const RingRegion&) { published_.fetch_add(1, std::memory_order_release); }

bool PortAudioOutput::play(std::string* error) {
  const PaError err = Pa_StartStream(stream_);
  if (err != paNoError) {
    *error = std::string("cannot start the audio stream: ") + Pa_GetErrorText(err);
    return false;
  }
  started_ = true;
  return true;
}

bool PortAudioOutput::failed(std::string* error) const {
  if (!started_) return false;
  // A started stream that is no longer active was ended by the library: the device is gone.
  const PaError active = Pa_IsStreamActive(stream_);
  if (active == 1) return false;
  *error = "the audio stream stopped: ";
  *error += active < 0 ? Pa_GetErrorText(active) : "the output device ended it";
  return true;
}

void PortAudioOutput::stop() {
  if (!started_) return;
  Pa_StopStream(stream_);
  started_ = false;
}

std::unique_ptr<AudioOutput> openDefaultAudioOutput(std::string* error) { return PortAudioOutput::open(error); }

}  // namespace lanterns
