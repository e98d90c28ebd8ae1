// Frames per second of one polyphonic synthesizer with 8 sounding voices of 4 unison copies.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/tables.h"
#include "instruments/poly_synth.h"

namespace lanterns {
namespace {

constexpr int kChannels = 4;
constexpr int kRows = 2048;
constexpr int kFramesPerRow = 5127;  // tempo 129, 4 rows per beat

// Every row plays a new note on every channel, so each channel's pair of voices always sounds:
// one note sustaining, the previous one in its long release.
std::vector<uint8_t> stream() {
  const int columns = PolySynth::kFixedColumns + kChannels;
  std::vector<uint8_t> row(columns, 255);
  const uint8_t fixed[29] = {4,   2,   200, 128, 3,   150, 140, 1,   120, 116,  // unison, oscillators
                             90,  1,   170, 60,                                 // detune, filter
                             2,   40,  180, 254, 254,                           // amplitude envelope
                             10,  80,  100, 254, 200,                           // filter envelope
                             160, 70,  140, 0,   100};                          // LFO, glide, spread
  std::vector<uint8_t> bytes(static_cast<size_t>(columns) * kRows);
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < 29; ++j) row[j] = i == 0 ? fixed[j] : 255;
    for (int ch = 0; ch < kChannels; ++ch) row[29 + ch] = static_cast<uint8_t>(0x31 + 0x10 * ch + (i % 2) * 7);
    for (int j = 0; j < columns; ++j) bytes[static_cast<size_t>(j) * kRows + i] = row[j];
  }
  return bytes;
}

void BM_PolySynthEightVoicesFourCopies(benchmark::State& state) {
  static DspContext* dsp = [] {
    auto* d = new DspContext;
    d->build();
    return d;
  }();
  const std::vector<uint8_t> bytes = stream();
  std::vector<float> buffer(2 * static_cast<size_t>(kFramesPerRow));
  std::unique_ptr<PolySynth> synth;
  int row = kRows;
  for (auto _ : state) {
    if (row == kRows) {
      state.PauseTiming();
      synth = std::make_unique<PolySynth>(bytes.data(), kRows, kChannels, dsp->lcg);
      synth->tick();  // the first notes: from the second row on, all 8 voices sound
      row = 1;
      state.ResumeTiming();
    }
    synth->tick();
    ++row;
    synth->render(buffer.data(), kFramesPerRow, 1.0f);
    benchmark::DoNotOptimize(buffer.data());
  }
  int sounding = 0;
  for (int v = 0; v < 2 * kChannels; ++v) sounding += synth->voice(v).finished() ? 0 : 1;
  state.counters["voices"] = sounding;
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerRow, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PolySynthEightVoicesFourCopies)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lanterns
