// Render speed of the granular sampler with every grain slot busy, for one voice and for twenty.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "instruments/granular_sampler.h"

namespace lanterns {
namespace {

namespace fs = std::filesystem;

// A bank of one second of a sine mix under a temporary system folder.
fs::path writeBank() {
  const fs::path dir = fs::temp_directory_path() / ("lanterns-bench-granular-" + std::to_string(getpid()));
  fs::create_directories(dir / "drivers");
  std::vector<uint8_t> b = {0x88, 0x58, 0x01, 0x00};  // 88200 bytes
  for (int i = 0; i < 44100; ++i) {
    const int16_t s = static_cast<int16_t>(12000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31));
    b.push_back(static_cast<uint8_t>(s));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  std::ofstream(dir / "drivers" / "gm.dls", std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return dir;
}

// A sampler with the given fixed columns and a note on every channel, ticked once and run for
// `warmFrames` so that its grain slots hold what they hold in steady playing. It is built anew
// (untimed) every 64 buffers, long before its voice envelope could run out.
void renderRow(benchmark::State& state, const uint8_t (&fixed)[17], int warmFrames) {
  const int channels = static_cast<int>(state.range(0));
  const fs::path dir = writeBank();
  DspContext dsp;
  dsp.build();
  EngineOptions options;
  options.systemDir = dir.string();
  DeviceEnv env{dsp, options};
  // Header: loop mode 2, loop 1000..40000.
  std::vector<uint8_t> payload = {2, 60, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0x40, 0x9C, 0, 0};
  payload.insert(payload.end(), fixed, fixed + 17);
  for (int j = 0; j < channels; ++j) payload.push_back(static_cast<uint8_t>(0x41 + j));
  DeviceChunk chunk;
  chunk.type = 23;
  chunk.rows = 1;
  chunk.channels = channels;
  chunk.payload = payload.data();
  chunk.payloadSize = payload.size();
  std::vector<float> buffer(2 * 1024);
  std::unique_ptr<GranularSampler> sampler;
  int grains = 0;
  int64_t buffers = 0;
  for (auto _ : state) {
    if (buffers++ % 64 == 0) {
      state.PauseTiming();
      sampler = std::make_unique<GranularSampler>(chunk, env);
      sampler->tick();
      for (int done = 0; done < warmFrames; done += 256) sampler->render(buffer.data(), 256, 1.0f);
      grains = 0;
      for (const Grain& g : sampler->voice(1).grains) grains += g.active ? 1 : 0;
      state.ResumeTiming();
    }
    sampler->render(buffer.data(), 1024, 1.0f);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024);
  state.counters["sounding_voices"] = channels;  // the first note of a channel starts one voice
  state.counters["grains_per_voice"] = grains;
  fs::remove_all(dir);
}

// A grain every frame, long grain and voice envelopes, all spreads in use: every slot busy.
void renderBusy(benchmark::State& state) {
  const uint8_t fixed[17] = {0, 120, 40, 200, 80, 180, 90, 120, 60, 180, 200, 70, 30, 40, 200, 254, 60};
  renderRow(state, fixed, 512);
}
BENCHMARK(renderBusy)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// Textures as the songs play them: a grain every 30 ms living about 170 ms, a handful at once.
void renderSparse(benchmark::State& state) {
  const uint8_t fixed[17] = {4, 120, 5, 56, 102, 230, 51, 70, 60, 204, 60, 70, 140, 110, 191, 250, 160};
  renderRow(state, fixed, 20000);
}
BENCHMARK(renderSparse)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lanterns
