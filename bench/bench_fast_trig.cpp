// Time per value of the rounded sines and cosines: the library, the scalar functions and each
// batch path, on oscillator-like arguments (growing phases times 2 pi, up to about 10^7).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/fast_trig.h"

namespace lanterns {
namespace {

// Each timed iteration runs over all 4096 arguments, so one iteration's time divided by 4096 is
// the cost of one argument.
constexpr int kCount = 4096;

const std::vector<double>& arguments() {
  // Built once with the fixed seed 3, so every benchmark and every run sees the same arguments;
  // phases are uniform in [0, 1.6e6) and are scaled by 2 times the float value of 3.14 widened to
  // double, which gives arguments up to about 1.0e7.
  static const std::vector<double> x = [] {
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> phase(0.0, 1.6e6);
    std::vector<double> v(kCount);
    for (double& e : v) e = phase(gen) * static_cast<double>(3.14f) * 2.0;
    return v;
  }();
  return x;
}

void perValue(benchmark::State& state, int valuesPerArgument) {
  // Called after the loop, when iterations() is final; the sin-cos passes count 2 values per
  // argument, so every rate reads as values per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount * valuesPerArgument);
}

void BM_LibrarySin(benchmark::State& state) {
  const std::vector<double>& x = arguments();
  std::vector<float> out(kCount);
  for (auto _ : state) {
    // The library sine is computed in double and narrowed to float, like the outputs of the other
    // passes.
    for (int i = 0; i < kCount; ++i) out[i] = static_cast<float>(std::sin(x[i]));
    benchmark::DoNotOptimize(out.data());
  }
  perValue(state, 1);
}
BENCHMARK(BM_LibrarySin);

void BM_LibrarySinCos(benchmark::State& state) {
  const std::vector<double>& x = arguments();
  std::vector<float> s(kCount), c(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      s[i] = static_cast<float>(std::sin(x[i]));
      c[i] = static_cast<float>(std::cos(x[i]));
    }
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(c.data());
  }
  perValue(state, 2);
}
BENCHMARK(BM_LibrarySinCos);

void BM_ScalarSin(benchmark::State& state) {
  const std::vector<double>& x = arguments();
  std::vector<float> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = sinRounded(x[i]);
    benchmark::DoNotOptimize(out.data());
  }
  perValue(state, 1);
}
BENCHMARK(BM_ScalarSin);

// Chains of dependent calls, as an LFO or filter set-up makes one value per frame.
void BM_LibrarySinLatency(benchmark::State& state) {
  const std::vector<double>& x = arguments();
  float acc = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      // The acc term makes each argument depend on the previous result, so the calls cannot
      // overlap and the time is latency, not throughput; scaled by 1e-30 with |acc| at most 1, it
      // leaves the argument all but unchanged.
      acc = static_cast<float>(std::sin(x[i] + static_cast<double>(acc) * 1e-30));
    }
    // Keeps the last result alive so the whole chain has to be computed.
    benchmark::DoNotOptimize(acc);
  }
  perValue(state, 1);
}
BENCHMARK(BM_LibrarySinLatency);

void BM_ScalarSinLatency(benchmark::State& state) {
  const std::vector<double>& x = arguments();
  float acc = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) acc = sinRounded(x[i] + static_cast<double>(acc) * 1e-30);
    benchmark::DoNotOptimize(acc);
  }
  perValue(state, 1);
}
BENCHMARK(BM_ScalarSinLatency);

void BM_BatchSin(benchmark::State& state) {
  // DenseRange(0, 2) runs this for Isa values 0, 1 and 2; on a processor without the given set,
  // the case is reported as skipped with the message and returns before its loop.
  const Isa isa = static_cast<Isa>(state.range(0));
  if (!isaAvailable(isa)) return state.SkipWithError("not on this processor");
  const TrigBatch& batch = trigBatchFor(isa);
  const std::vector<double>& x = arguments();
  std::vector<float> out(kCount);
  for (auto _ : state) {
    batch.sinRounded(x.data(), out.data(), kCount);
    benchmark::DoNotOptimize(out.data());
  }
  perValue(state, 1);
}
BENCHMARK(BM_BatchSin)->ArgName("isa")->DenseRange(0, 2);

void BM_BatchSinCos(benchmark::State& state) {
  const Isa isa = static_cast<Isa>(state.range(0));
  if (!isaAvailable(isa)) return state.SkipWithError("not on this processor");
  const TrigBatch& batch = trigBatchFor(isa);
  const std::vector<double>& x = arguments();
  std::vector<float> s(kCount), c(kCount);
  for (auto _ : state) {
    batch.sinCosRounded(x.data(), s.data(), c.data(), kCount);
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(c.data());
  }
  perValue(state, 2);
}
BENCHMARK(BM_BatchSinCos)->ArgName("isa")->DenseRange(0, 2);

void BM_BatchSinBracket(benchmark::State& state) {
  const Isa isa = static_cast<Isa>(state.range(0));
  if (!isaAvailable(isa)) return state.SkipWithError("not on this processor");
  const TrigBatch& batch = trigBatchFor(isa);
  const std::vector<double>& x = arguments();
  std::vector<double> lo(kCount), hi(kCount);
  for (auto _ : state) {
    // sinBracket writes two doubles per argument yet is counted as one value per argument, unlike
    // the two of sinCosRounded.
    batch.sinBracket(x.data(), lo.data(), hi.data(), kCount);
    benchmark::DoNotOptimize(lo.data());
    benchmark::DoNotOptimize(hi.data());
  }
  perValue(state, 1);
}
BENCHMARK(BM_BatchSinBracket)->ArgName("isa")->DenseRange(0, 2);

}  // namespace
}  // namespace lanterns
