// Resonant filter per channel; both channels share coefficients and the tap chosen by the mode.
#include "effects/filter.h"

#include <bit>
#include <cstdint>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(Filter::kColumns == kColumnLayout[kFilter][0] && kColumnLayout[kFilter][1] == 0);

Filter::Filter(const DeviceChunk& chunk) : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {}

float Filter::cutoffFor(uint8_t b) { return f32(b * 172.94117647058823); }

float Filter::resonanceFor(uint8_t b) { return f32(b / 255.0); }

void Filter::tick() {
  const uint8_t* row = stream_.consume(params_, kColumns);
  if (row == nullptr) return;
  // The sine of the set-up runs only when the cutoff or the resonance arrives, never per sample.
  if (row[kCutoffColumn] != kKeep || row[kResonanceColumn] != kKeep) {
    left_.setup(cutoffFor(params_[kCutoffColumn]), resonanceFor(params_[kResonanceColumn]));
    right_.f = left_.f;
    right_.q = left_.q;
  }
}

namespace {

// The state a step starts from: the low and band outputs (high and notch are worked out anew).
bool sameState(const Svf& a, const Svf& b) {
  return std::bit_cast<uint32_t>(a.low) == std::bit_cast<uint32_t>(b.low) &&
         std::bit_cast<uint32_t>(a.band) == std::bit_cast<uint32_t>(b.band);
}

// The two channels' filters are independent, so their feedback paths run side by side.
template <bool kFused>
__attribute__((always_inline)) inline void runChannels(Svf* leftState, Svf* rightState,
                                                       float* buffer, int frames, int mode) {
  // Local copies, so that the states stay in registers rather than going through memory that
  // the buffer might share.
  Svf left = *leftState, right = *rightState;
  // A step is settled when it left both filters' states as they were. The next step then gives
  // the same outputs and states again as long as its inputs are the same bits, so a held input
  // (silence above all) is answered without running the filters.
  bool settled = false;
  uint32_t heldLeft = 0, heldRight = 0;
  float outLeft = 0.0f, outRight = 0.0f;
  for (int i = 0; i < frames; ++i) {
    const uint32_t inLeft = std::bit_cast<uint32_t>(buffer[2 * i]);
    const uint32_t inRight = std::bit_cast<uint32_t>(buffer[2 * i + 1]);
    if (settled && inLeft == heldLeft && inRight == heldRight) {
      buffer[2 * i] = outLeft;
      buffer[2 * i + 1] = outRight;
      continue;
    }
    const Svf leftBefore = left, rightBefore = right;
    outLeft = left.stepInBlock<kFused>(buffer[2 * i], mode);
    outRight = right.stepInBlock<kFused>(buffer[2 * i + 1], mode);
    settled = sameState(left, leftBefore) && sameState(right, rightBefore);
    heldLeft = inLeft;
    heldRight = inRight;
    buffer[2 * i] = outLeft;
    buffer[2 * i + 1] = outRight;
  }
  *leftState = left;
  *rightState = right;
}

void runChannelsSeparate(Svf* left, Svf* right, float* buffer, int frames, int mode) {
  runChannels<false>(left, right, buffer, frames, mode);
}

// The fused multiply-add shortens each filter update by a multiply's latency.
LANTERNS_AVX2_FMA void runChannelsFused(Svf* left, Svf* right, float* buffer,
                                                           int frames, int mode) {
  runChannels<true>(left, right, buffer, frames, mode);
}

}  // namespace

bool Filter::render(float* buffer, int frames, float) {
  const uint8_t mode = params_[kModeColumn];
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
