// The ring as a looping DirectSound 8 secondary buffer of two seconds, the primary buffer set to
// the same 16-bit stereo format at 44100 Hz.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdio>
#include <cstring>

#include "host/audio_output.h"

namespace lanterns {

namespace {

// Each frame is four bytes, two channels of 16 bits, so the ring is 88200 × 4 = 352800 bytes.
constexpr DWORD kRingBytes = AudioOutput::kRingFrames * 4;
// Play cursor reported as the sound leaves the device, focus kept in the background, and
// notification positions: the ring's flags, 98560.
constexpr DWORD kRingFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY;
static_assert(kRingFlags == 98560);

// The block alignment of 4 is the frame size that the cursor and lock arithmetic divide and
// multiply by, and the 44100 × 4 = 176400 bytes per second follows from it.
WAVEFORMATEX sampleFormat() {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = AudioOutput::kSampleRate;
  f.nAvgBytesPerSec = AudioOutput::kSampleRate * 4;
  f.nBlockAlign = 4;
  f.wBitsPerSample = 16;
  f.cbSize = 0;
  return f;
}

std::string failure(const char* step, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", step, static_cast<unsigned long>(hr));
  return text;
}

// Only open may be called first: every other method except the destructor uses ring_ without
// checking it.
class DirectSoundOutput : public AudioOutput {
 public:
  // Stops the ring before releasing it, then releases the interfaces in the reverse order of their
  // creation.
  ~DirectSoundOutput() override {
    if (ring_ != nullptr) {
      ring_->Stop();
      ring_->Release();
    }
    if (primary_ != nullptr) primary_->Release();
    if (sound_ != nullptr) sound_->Release();
  }

  // The set-up in its fixed order; the first step that fails ends it with the reason.
  bool open(std::string* error) {
    HRESULT hr = DirectSoundCreate8(nullptr, &sound_, nullptr);
    // The comma expression sets the reason and returns false; whatever was already created is
    // released later by the destructor.
    if (FAILED(hr)) return *error = failure("no sound device: DirectSoundCreate8", hr), false;
    // The cooperative level needs a window: the console's, else the one in front, else the desktop.
    HWND window = GetConsoleWindow();
    if (window == nullptr) window = GetForegroundWindow();
    if (window == nullptr) window = GetDesktopWindow();
    hr = sound_->SetCooperativeLevel(window, DSSCL_PRIORITY);
    if (FAILED(hr)) return *error = failure("SetCooperativeLevel", hr), false;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    hr = sound_->CreateSoundBuffer(&desc, &primary_, nullptr);
    if (FAILED(hr)) return *error = failure("creating the primary buffer", hr), false;
    // The same format is set on the primary buffer and then handed to the ring through the reused
    // descriptor, so both play 16-bit stereo at 44100 Hz.
    WAVEFORMATEX format = sampleFormat();
    hr = primary_->SetFormat(&format);
    if (FAILED(hr)) return *error = failure("setting the primary buffer's format", hr), false;
    desc.dwFlags = kRingFlags;
    desc.dwBufferBytes = kRingBytes;
    desc.lpwfxFormat = &format;
    hr = sound_->CreateSoundBuffer(&desc, &ring_, nullptr);
    if (FAILED(hr)) return *error = failure("creating the ring buffer", hr), false;
    void* p = nullptr;
    DWORD bytes = 0;
    // The whole ring is zeroed so playback starts silent.
    if (SUCCEEDED(ring_->Lock(0, 0, &p, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) {
      std::memset(p, 0, bytes);
      ring_->Unlock(p, bytes, nullptr, 0);
    }
    return true;
  }

  int playCursor() const override {
    DWORD play = 0;
    DWORD write = 0;
    // A failed reading counts as cursor 0.
    if (FAILED(ring_->GetCurrentPosition(&play, &write))) return 0;
    // The device reports bytes; dividing by 4 gives frames, and the modulo keeps the result within
    // the ring, so byte 352796 becomes frame 88199.
    return static_cast<int>((play / 4) % kRingFrames);
  }

  bool beginWrite(int start, int frames, RingRegion* region) override {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD b1 = 0;
    DWORD b2 = 0;
    // A range that runs past the ring's end comes back in two pieces: start 88000 with 400 frames
    // gives 200 frames at the end and 200 at the start.
    HRESULT hr = ring_->Lock(static_cast<DWORD>(start) * 4, static_cast<DWORD>(frames) * 4, &p1, &b1, &p2, &b2, 0);
    // A lost buffer is restored and the lock tried once more; the restored contents are not
    // refilled here.
    if (hr == DSERR_BUFFERLOST && SUCCEEDED(ring_->Restore())) {
      hr = ring_->Lock(static_cast<DWORD>(start) * 4, static_cast<DWORD>(frames) * 4, &p1, &b1, &p2, &b2, 0);
    }
    if (FAILED(hr)) return false;
    region->first = static_cast<int16_t*>(p1);
    region->firstFrames = static_cast<int>(b1 / 4);
    region->second = b2 > 0 ? static_cast<int16_t*>(p2) : nullptr;
    region->secondFrames = b2 > 0 ? static_cast<int>(b2 / 4) : 0;
    return true;
  }

  void endWrite(const RingRegion& region) override {
    // Unlock needs the same pointers and byte counts that Lock gave, which the region carries.
    ring_->Unlock(region.first, static_cast<DWORD>(region.firstFrames) * 4, region.second,
                  static_cast<DWORD>(region.secondFrames) * 4);
  }

  bool play(std::string* error) override {
    // Looping makes the ring wrap from its end back to frame 0 until stopped.
    const HRESULT hr = ring_->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) return *error = failure("starting the ring (Play)", hr), false;
    return true;
  }

  void stop() override { ring_->Stop(); }

  bool failed(std::string* error) const override {
    DWORD status = 0;
    // Only a lost buffer counts as failure; a status that cannot be read counts as still playing.
    if (SUCCEEDED(ring_->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST) != 0) {
      *error = "the sound device took the ring away (buffer lost)";
      return true;
    }
    return false;
  }

 private:
  IDirectSound8* sound_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
  IDirectSoundBuffer* ring_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioOutput> openDefaultAudioOutput(std::string* error) {
  auto out = std::make_unique<DirectSoundOutput>();
  // A failed open drops the object, whose destructor releases whatever was created.
  if (!out->open(error)) return nullptr;
  return out;
}

}  // namespace lanterns
