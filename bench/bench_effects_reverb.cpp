// The reverbs and the chorus, each on one row of 5127 frames (tempo 129, 4 rows per beat).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/chorus.h"
#include "effects/comb_reverb.h"
#include "effects/stereo_reverb.h"
#include "support/device_fixtures.h"

namespace lanterns {
namespace {

constexpr int kFrames = 5127;

template <class D>
std::unique_ptr<D> build(std::vector<uint8_t> row) {
  return test::oneRowDevice<D>(std::move(row));
}

std::vector<float> signal() {
  std::vector<float> buffer(2 * kFrames);
  uint32_t seed = 1;
  for (float& v : buffer) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>((seed >> 8) / 8388608.0 - 1.0) * 0.5f;
  }
  return buffer;
}

// Each iteration renders a fresh copy of the same input block (the copy is part of the time).
void run(benchmark::State& state, Device& device) {
  const std::vector<float> in = signal();
  std::vector<float> work(in.size());
  for (auto _ : state) {
    std::copy(in.begin(), in.end(), work.begin());
    device.render(work.data(), kFrames, 1.0f);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void CombReverbBlock(benchmark::State& state) {
  auto reverb = build<CombReverb>({200, 60, 180, 200, 0});
  run(state, *reverb);
}
BENCHMARK(CombReverbBlock)->Unit(benchmark::kMicrosecond);

void StereoReverbBlock(benchmark::State& state) {
  auto reverb = build<StereoReverb>({200, 57, 200, 100, 128});
  run(state, *reverb);
}
BENCHMARK(StereoReverbBlock)->Unit(benchmark::kMicrosecond);

// The song's setting, with the voice count as the argument.
void ChorusBlock(benchmark::State& state) {
  auto chorus = build<Chorus>({128, 128, 51, 75, 60, 17, 207, static_cast<uint8_t>(state.range(0))});
  run(state, *chorus);
}
BENCHMARK(ChorusBlock)->Arg(1)->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lanterns
