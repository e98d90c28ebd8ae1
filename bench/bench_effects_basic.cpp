// Each of the distortion, clipper, filter, equaliser and the two delays on one 5127-frame row.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/clipper.h"
#include "effects/distortion.h"
#include "effects/equalizer.h"
#include "effects/filter.h"
#include "effects/mod_delay.h"
#include "effects/stereo_delay.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

// One row at 44100 frames per second, the length every benchmark here processes and counts as
// items.
constexpr int kFrames = 5127;  // one row at tempo 129 and 4 rows per beat

// A device whose stream is the one row given (with one row, column-major is row-major).
template <class D>
std::unique_ptr<D> buildWithRow(std::vector<uint8_t> row) {
  return test::oneRowDevice<D>(std::move(row));
}

// Built on first call and kept, so every benchmark in this file processes the same block; it is
// interleaved stereo with left at even indices, the left a slow and a fast sine summing to at most
// 0.6 and the right a single sine of 0.4.
const std::vector<float>& input() {
  static const std::vector<float> block = [] {
    std::vector<float> b(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
      b[2 * i] = static_cast<float>(0.5 * std::sin(i * 0.031) + 0.1 * std::sin(i * 0.77));
      b[2 * i + 1] = static_cast<float>(0.4 * std::sin(i * 0.017 + 1.0));
    }
    return b;
  }();
  return block;
}

// Every iteration refills the block (the effects work in place) and processes it once.
template <class D>
void runEffect(benchmark::State& state, std::vector<uint8_t> row) {
  auto device = buildWithRow<D>(std::move(row));
  const std::vector<float>& in = input();
  std::vector<float> buffer(in.size());
  for (auto _ : state) {
    // The copy sits inside the timed loop; without it each pass would feed the effect its own
    // previous output, so BM_CopyOnly times the copy and barriers alone, to be subtracted from the
    // effect times.
    std::memcpy(buffer.data(), in.data(), in.size() * sizeof(float));
    device->render(buffer.data(), kFrames, 1.0f);
    // DoNotOptimize and ClobberMemory make the rendered samples count as used, so the compiler
    // cannot drop the render or the copy.
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  // One item per stereo frame, so the reported rate is frames per second.
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_CopyOnly(benchmark::State& state) {
  const std::vector<float>& in = input();
  std::vector<float> buffer(in.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), in.data(), in.size() * sizeof(float));
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_Distortion(benchmark::State& state) { runEffect<Distortion>(state, {37, 3, 64}); }
void BM_Clipper(benchmark::State& state) { runEffect<Clipper>(state, {50, 200}); }
void BM_FilterLowPass(benchmark::State& state) { runEffect<Filter>(state, {1, 26, 100}); }
// Same settings as BM_FilterLowPass except the first column, 0 instead of 1.
void BM_FilterBypass(benchmark::State& state) { runEffect<Filter>(state, {0, 26, 100}); }
void BM_Equalizer(benchmark::State& state) { runEffect<Equalizer>(state, {60, 128, 200, 100, 64, 20, 90, 60, 10}); }
// Two equalisers rendered together, against BM_Equalizer twice.
void BM_EqualizerPair(benchmark::State& state) {
  auto a = buildWithRow<Equalizer>({60, 128, 200, 100, 64, 20, 90, 60, 10});
  // The second equaliser gets a different row from the first.
  auto b = buildWithRow<Equalizer>({0, 132, 128, 30, 77, 200, 77, 140, 77});
  const std::vector<float>& in = input();
  std::vector<float> bufferA(in.size()), bufferB(in.size());
  for (auto _ : state) {
    std::memcpy(bufferA.data(), in.data(), in.size() * sizeof(float));
    std::memcpy(bufferB.data(), in.data(), in.size() * sizeof(float));
    a->renderPair(*b, bufferA.data(), bufferB.data(), kFrames);
    benchmark::DoNotOptimize(bufferA.data());
    benchmark::DoNotOptimize(bufferB.data());
    benchmark::ClobberMemory();
  }
  // Counted as kFrames per iteration although two blocks are rendered, so its rate is per pair of
  // frames.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
void BM_StereoDelay(benchmark::State& state) { runEffect<StereoDelay>(state, {211, 200, 192, 150, 46, 91, 0, 0, 145, 100}); }
void BM_ModDelay(benchmark::State& state) { runEffect<ModDelay>(state, {51, 100, 1}); }

// Results print in registration order, so the baseline comes first.
BENCHMARK(BM_CopyOnly);
BENCHMARK(BM_Distortion);
BENCHMARK(BM_Clipper);
BENCHMARK(BM_FilterLowPass);
BENCHMARK(BM_FilterBypass);
BENCHMARK(BM_Equalizer);
BENCHMARK(BM_EqualizerPair);
BENCHMARK(BM_StereoDelay);
BENCHMARK(BM_ModDelay);

}  // namespace
}  // namespace lanterns
