// What the real-time player itself costs: one StreamThread pass of a 3 ms block (engine, 16-bit
// conversion, ring write) with a generator that does almost nothing, and one position line.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/song_engine.h"
#include "host/console_out.h"
#include "host/realtime_player.h"
#include "host/virtual_audio_output.h"

namespace lanterns {
namespace {

class ConstantDevice : public Device {
 public:
  bool render(float* buffer, int frames, float) override {
    for (int i = 0; i < 2 * frames; ++i) buffer[i] = 0.25f;
    return true;
  }
};

// The master and one synthesizer slot routed into it; the slot's device is supplied directly.
std::vector<uint8_t> oneGeneratorImage() {
  std::vector<uint8_t> b = {'K', 'B', 'X', 0, 129, 4, 0, 1, 0, 0, 2, 0, 20, 1, 0, 1, 1, 0, 255, 0, 0};
  const uint8_t header[] = {0, 0, 0xFF, 0xFF, 1, 0, 1};  // rows 0..65535, one stream row, one channel
  for (const uint8_t byte : header) b.push_back(byte);
  b.resize(b.size() + 30, 0);  // the stream row: 29 voice columns and a note column
  return b;
}

void BM_StreamPass3ms(benchmark::State& state) {
  ImageError error;
  const SongImage image = *SongImage::parse(oneGeneratorImage(), &error);
  SongEngine engine;
  std::vector<std::unique_ptr<Device>> devices(2);
  devices[1] = std::make_unique<ConstantDevice>();
  engine.loadWithDevices(image, std::move(devices));
  engine.createBuffers();
  VirtualAudioOutput output;
  RealtimePlayer player(engine, output);
  constexpr int kBlock = 132;  // 3 ms at 44100 Hz
  int cursor = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    cursor = (cursor + kBlock) % AudioOutput::kRingFrames;
    output.setCursor(cursor);
    frames += player.streamPass();
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_StreamPass3ms);

void BM_PositionLine(benchmark::State& state) {
  int32_t t = 0;
  for (auto _ : state) {
    t += 3;
    benchmark::DoNotOptimize(formatConsole("%8d [%02d:%02d]\r", {t, t / 60000, (t / 1000) % 60}));
  }
}
BENCHMARK(BM_PositionLine);

}  // namespace
}  // namespace lanterns
