// Resonant filter per channel; both channels share coefficients and the tap chosen by the mode.
#include "effects/filter.h"

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(Filter::kColumns == kColumnLayout[4][0] && kColumnLayout[4][1] == 0);

Filter::Filter(const DeviceChunk& chunk) : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {}

float Filter::cutoffFor(uint8_t b) { return f32(b * 172.94117647058823); }

float Filter::resonanceFor(uint8_t b) { return f32(b / 255.0); }

void Filter::tick() {
  const uint8_t* row = stream_.consume(params_, kColumns);
  if (row == nullptr) return;
  // The sine of the set-up runs only when the cutoff or the resonance arrives, never per sample.
  if (row[1] != kKeep || row[2] != kKeep) {
    left_.setup(cutoffFor(params_[1]), resonanceFor(params_[2]));
    right_.f = left_.f;
    right_.q = left_.q;
  }
}

namespace {

// The two channels' filters are independent, so their feedback paths run side by side.
template <bool kFused>
__attribute__((always_inline)) inline void runChannels(Svf* leftState, Svf* rightState,
                                                       float* buffer, int frames, int mode) {
  // Local copies, so that the states stay in registers rather than going through memory that
  // the buffer might share.
  Svf left = *leftState, right = *rightState;
  for (int i = 0; i < frames; ++i) {
    buffer[2 * i] = left.stepInBlock<kFused>(buffer[2 * i], mode);
    buffer[2 * i + 1] = right.stepInBlock<kFused>(buffer[2 * i + 1], mode);
  }
  *leftState = left;
  *rightState = right;
}

void runChannelsSeparate(Svf* left, Svf* right, float* buffer, int frames, int mode) {
  runChannels<false>(left, right, buffer, frames, mode);
}

// The fused multiply-add shortens each filter update by a multiply's latency.
__attribute__((target("avx2,fma"))) void runChannelsFused(Svf* left, Svf* right, float* buffer,
                                                           int frames, int mode) {
  runChannels<true>(left, right, buffer, frames, mode);
}

}  // namespace

bool Filter::render(float* buffer, int frames, float) {
  const uint8_t mode = params_[0];
  if (passesThrough(mode)) return true;
  if (Svf::fusedAvailable()) {
    runChannelsFused(&left_, &right_, buffer, frames, mode);
  } else {
    runChannelsSeparate(&left_, &right_, buffer, frames, mode);
  }
  if (frames > 0) {
    left_.finishBlock();
    right_.finishBlock();
  }
  return true;
}

std::unique_ptr<Device> makeFilter(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<Filter>(chunk);
}

}  // namespace lanterns
