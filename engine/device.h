// The interface every instrument and effect implements, and what a device is built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/param_stream.h"
#include "engine/tables.h"

namespace lanterns {

// Settings of the host that some devices need while they are built.
struct EngineOptions {
  // Where the granular sampler looks for drivers/gm.dls and drivers/etc/gm.dls.
  std::string systemDir;
  // Whether a device may print a warning on stderr while it is built (never while rendering).
  bool warnings = true;
  // Whether devices that render faster in pairs do so; the bytes are the same either way.
  bool pairDevices = true;
};

// One device chunk of a song image, already framed and checked by the image reader.
struct DeviceChunk {
  int index = 0;
  int type = 0;
  int firstRow = 0;
  int lastRow = 0;
  int rows = 0;      // r: rows of the parameter stream
  int channels = 0;  // c: the header's channel byte
  const uint8_t* payload = nullptr;  // the bytes after the 7-byte chunk header
  size_t payloadSize = 0;
};

// What a device may use while it is built: the song's shared tables and the host's settings.
struct DeviceEnv {
  DspContext& dsp;
  const EngineOptions& options;
  // Set once a device has warned that the sound bank is missing, so that a song warns once.
  bool soundBankWarned = false;
};

class Device {
 public:
  virtual ~Device() = default;
  // Consume one row of the parameter stream.
  virtual void tick() {}
  // Produce or process `frames` interleaved stereo frames in place; true when the buffer holds
  // output to pass on through the device's routes.
  virtual bool render(float* buffer, int frames, float gain) {
    (void)buffer;
    (void)frames;
    (void)gain;
    return false;
  }
  // The parameter stream the device consumes, for a new version of the song that differs only
  // there to take over while playing; null for a device without one.
  virtual ParamStream* paramStream() { return nullptr; }
  // Whether the next render may draw from the song's generator or read its noise table: such
  // devices render one after another in processing order, never side by side.
  virtual bool drawsWhileRendering() const { return false; }
  // Whether those draws are reads of the noise table alone, which orders them only against the
  // other readers of the table.
  virtual bool drawsFromNoiseTable() const { return false; }
  // Whether the render after the tick numbered `tick` (from 0) may draw, answered before the
  // device has reached that row, from what its parameter stream holds. A device whose draws
  // depend on more than its stream answers as drawsWhileRendering does for every row.
  virtual bool mayDrawAfterTick(int tick) const {
    (void)tick;
    return drawsWhileRendering();
  }
  // How many values the next render draws from the generator, when the device can tell before
  // rendering (after its tick); -1 when it cannot. Devices that never draw say 0.
  virtual int64_t drawsAhead(int frames) const {
    (void)frames;
    return drawsWhileRendering() && !drawsFromNoiseTable() ? -1 : 0;
  }
  // Points every draw of the device at `generator`, which the song's whole render hands each
  // drawing device so that devices whose draws are counted ahead need not wait for each other.
  virtual void drawFrom(Lcg& generator) { (void)generator; }
  // Parts of a render that may run side by side (a synthesizer's voices), in blocks after whose
  // tick mayDrawAfterTick said no and where the device renders: how many; 0 renders whole.
  virtual int sideParts() const { return 0; }
  // Room for blocks of up to `frames` frames rendered in parts; set-up, before rendering.
  virtual void reserveSides(int frames) { (void)frames; }
  // Part `part` of the block: the parts of one block may run at the same time, in any order.
  virtual void renderSide(int part, int frames) {
    (void)part;
    (void)frames;
  }
  // After every part: the block's output into `buffer`, with the bytes and state of render().
  virtual bool finishSides(float* buffer, int frames, float gain) { return render(buffer, frames, gain); }
  // Whether render writes every frame of the buffer whatever it held, so that a device nothing
  // fed needs no cleared buffer first.
  virtual bool overwritesBuffer() const { return false; }
  // Whether renderPair can render this device and `other` (of the same type) in one pass.
  virtual bool pairsWith(const Device& other) const {
    (void)other;
    return false;
  }
  // Renders this device into `buffer` and `other` into `otherBuffer` together, with the bytes and
  // states of rendering one and then the other; both buffers then hold output. Only called when
  // pairsWith(other) and both would render.
  virtual void renderPair(Device& other, float* buffer, float* otherBuffer, int frames) {
    (void)other;
    (void)buffer;
    (void)otherBuffer;
    (void)frames;
  }
};

}  // namespace lanterns
