// Every effect type on a long silent tail after loud input, next to its speed on the loud part:
// a tail much slower than the loud part means the decaying state has run into the denormals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/device.h"
#include "engine/device_types.h"
#include "engine/tables.h"

namespace lanterns {
namespace {

constexpr int kFrames = 5127;        // one row at tempo 129 and 4 rows per beat
constexpr int kLoudRows = 172;       // about 20 s of loud input before the tail
constexpr int kMeasuredRows = 172;   // about 20 s measured, loud or silent

struct EffectCase {
  int type;
  std::vector<uint8_t> row;  // one row of parameters: long feedback and tails where there are any
};

const std::vector<EffectCase>& cases() {
  static const std::vector<EffectCase> all = {
      {2, {50, 200}},                                       // Clipper
      {4, {1, 26, 100}},                                    // Filter, low pass
      {5, {211, 200, 192, 150, 46, 91, 0, 0, 145, 100}},    // StereoDelay
      {6, {37, 3, 64}},                                     // Distortion
      {8, {51, 100, 1}},                                    // ModDelay
      {9, {60, 128, 200, 100, 64, 20, 90, 60, 10}},         // Equalizer
      {16, {200, 60, 180, 200, 0}},                         // CombReverb
      {22, {200, 57, 200, 100, 128}},                       // StereoReverb
      {24, {128, 128, 51, 75, 60, 17, 207, 5}},             // Chorus
  };
  return all;
}

DspContext& dsp() {
  static DspContext context = [] {
    DspContext c;
    c.build();
    return c;
  }();
  return context;
}

std::unique_ptr<Device> build(const EffectCase& c) {
  DeviceChunk chunk;
  chunk.type = c.type;
  chunk.rows = 1;
  chunk.payload = c.row.data();
  chunk.payloadSize = c.row.size();
  EngineOptions options;
  options.warnings = false;
  DeviceEnv env{dsp(), options};
  std::unique_ptr<Device> device = deviceTypeInfo(c.type)->create(chunk, env);
  device->tick();
  return device;
}

void fillNoise(std::vector<float>& block, uint32_t& seed) {
  for (float& v : block) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>((seed >> 8) / 8388608.0 - 1.0) * 0.8f;
  }
}

// Each iteration builds the effect and feeds it kLoudRows of noise untimed; then it times
// kMeasuredRows more of noise (range(1) == 0) or of silence (range(1) == 1).
void EffectTail(benchmark::State& state) {
  const EffectCase& c = cases()[static_cast<size_t>(state.range(0))];
  const bool silent = state.range(1) == 1;
  state.SetLabel(std::string(deviceTypeInfo(c.type)->name) + (silent ? " silent tail" : " loud"));
  std::vector<float> block(2 * kFrames);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Device> device = build(c);
    uint32_t seed = 1;
    for (int row = 0; row < kLoudRows; ++row) {
      fillNoise(block, seed);
      device->render(block.data(), kFrames, 1.0f);
    }
    state.ResumeTiming();
    for (int row = 0; row < kMeasuredRows; ++row) {
      if (silent) {
        std::fill(block.begin(), block.end(), 0.0f);
      } else {
        fillNoise(block, seed);
      }
      device->render(block.data(), kFrames, 1.0f);
      benchmark::DoNotOptimize(block.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kMeasuredRows} * kFrames);
  // Seconds of sound per second of processor time.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kMeasuredRows) * kFrames / 44100.0,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void allCases(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(cases().size()); ++i) {
    b->Args({i, 0});
    b->Args({i, 1});
  }
}

BENCHMARK(EffectTail)->Apply(allCases)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace
}  // namespace lanterns
