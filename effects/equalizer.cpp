// Three bands in series, each cutting toward its complementary tap or boosting with its own.
#include "effects/equalizer.h"

#include <algorithm>
#include <bit>

#include "effects/equalizer_band.h"
#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns {

static_assert(Equalizer::kColumns == kColumnLayout[kEqualizer][0] && kColumnLayout[kEqualizer][1] == 0);

namespace {

constexpr uint8_t kFlat = 128;

}  // namespace

Equalizer::Equalizer(const DeviceChunk& chunk) : stream_(chunk.payload, chunk.rows, kColumns, kColumns) {}

float Equalizer::frequencyFor(int band, uint8_t b) {
  return band == 0 ? f32(b * 2.0) : f32(b / 255.0 * 44100.0);
}

float Equalizer::resonanceFor(uint8_t b) { return f32(b / 255.0); }

float Equalizer::boostFor(uint8_t amount) { return f32((amount - 128) / 127.0 * 20.0); }

void Equalizer::tick() {
  const uint8_t* row = stream_.consume(params_, kColumns);
  if (row == nullptr) return;
  for (int b = 0; b < kBands; ++b) {
    const int fc = kFrequencyColumn + 2 * b, rc = kResonanceColumn + 2 * b;
    if (row[fc] != kKeep || row[rc] != kKeep) {
      bands_[b].setup(frequencyFor(b, params_[fc]), resonanceFor(params_[rc]));
    }
  }
}

namespace {

using BandMix = Equalizer::BandMix;

// Each band runs kSkew samples behind the one before it, in place: band b takes sample
// t - b kSkew, which band b - 1 finished kSkew iterations earlier. The three filters then have
// no sample in flight that waits for another, and their feedback paths run side by side.
template <bool kFused>
__attribute__((always_inline)) inline void runBands(Svf* states, const BandMix& mixIn,
                                                    float* buffer, int count) {
  // Local copies, so that the states stay in registers rather than going through memory that
  // the buffer might share.
  Svf bands[Equalizer::kBands] = {states[0], states[1], states[2]};
  const BandMix mix = mixIn;
  auto run = [&](int b, int i) __attribute__((always_inline)) {
    buffer[i] = mixEqBand<kFused>(bands[b], mix, b, buffer[i]);
  };
  constexpr int kSkew = 4;
  static_assert(Equalizer::kBands == 3, "the skewed loop names the three bands");
  auto runChecked = [&](int t) __attribute__((always_inline)) {
    if (t < count) run(0, t);
    if (t >= kSkew && t - kSkew < count) run(1, t - kSkew);
    if (t >= 2 * kSkew && t - 2 * kSkew < count) run(2, t - 2 * kSkew);
  };
  int t = 0;
  for (; t < 2 * kSkew; ++t) runChecked(t);
  for (; t < count; ++t) {
    run(0, t);
    run(1, t - kSkew);
    run(2, t - 2 * kSkew);
  }
  for (; t < count + 2 * kSkew; ++t) runChecked(t);
  for (int b = 0; b < Equalizer::kBands; ++b) states[b] = bands[b];
}

void runBandsSeparate(Svf* bands, const BandMix& mix, float* buffer, int count) {
  runBands<false>(bands, mix, buffer, count);
}

// The fused multiply-add shortens each filter update by a multiply's latency.
LANTERNS_AVX2_FMA void runBandsFused(Svf* bands, const BandMix& mix,
                                                        float* buffer, int count) {
  runBands<true>(bands, mix, buffer, count);
}

}  // namespace

// A block whose samples are all the same bits (silence above all), from states that one step
// with that input leaves as they are: every step of the block then gives that step's output and
// states, so one trial step answers the whole block.
bool Equalizer::heldBlock(const BandMix& mix, float* buffer, int count) {
  const uint32_t held = std::bit_cast<uint32_t>(buffer[0]);
  for (int i = 1; i < count; ++i) {
    if (std::bit_cast<uint32_t>(buffer[i]) != held) return false;
  }
  Svf trial[kBands] = {bands_[0], bands_[1], bands_[2]};
  float y = buffer[0];
  for (int b = 0; b < kBands; ++b) {
    y = mixEqBand<false>(trial[b], mix, b, y);
    if (std::bit_cast<uint32_t>(trial[b].low) != std::bit_cast<uint32_t>(bands_[b].low) ||
        std::bit_cast<uint32_t>(trial[b].band) != std::bit_cast<uint32_t>(bands_[b].band)) {
      return false;
    }
  }
  std::fill_n(buffer, count, y);
  for (int b = 0; b < kBands; ++b) {
    trial[b].finishBlock();
    bands_[b] = trial[b];
  }
  return true;
}

Equalizer::BandMix Equalizer::currentMix() const {
  BandMix mix;
  for (int b = 0; b < kBands; ++b) {
    const uint8_t amount = params_[kAmountColumn + b];
    mix.cuts[b] = amount <= kFlat;
    mix.blend[b] = amount * 0.0078125;
    mix.boost[b] = mix.cuts[b] ? 0.0 : boostFor(amount);
  }
  return mix;
}

void Equalizer::runBlock(const BandMix& mix, float* buffer, int count) {
  if (Svf::fusedAvailable()) {
    runBandsFused(bands_, mix, buffer, count);
  } else {
    runBandsSeparate(bands_, mix, buffer, count);
  }
  if (count > 0) {
    for (Svf& band : bands_) band.finishBlock();
  }
}

bool Equalizer::render(float* buffer, int frames, float) {
  const BandMix mix = currentMix();
  const int count = 2 * frames;
  if (count > 0 && heldBlock(mix, buffer, count)) return true;
  runBlock(mix, buffer, count);
  return true;
}

std::unique_ptr<Device> makeEqualizer(const DeviceChunk& chunk, DeviceEnv&) {
  return std::make_unique<Equalizer>(chunk);
}

}  // namespace lanterns
