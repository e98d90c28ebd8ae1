// Render speed of the drum synthesizer and the sample player, and the cost of GSM decoding.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "instruments/drum_synth.h"
#include "instruments/gsm_codec.h"
#include "instruments/sample_player.h"

namespace lanterns {
namespace {

constexpr int kRowFrames = 5127;  // one row at tempo 129, 4 rows per beat

std::vector<int16_t> tone(size_t count) {
  std::vector<int16_t> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(std::lrint(12000 * std::sin(0.03 * static_cast<double>(i))));
  return s;
}

DspContext& dsp() {
  static DspContext* context = [] {
    auto* c = new DspContext;
    c->build();
    return c;
  }();
  return *context;
}

// All three components sounding with long decays, retriggered every row.
void BM_DrumSynthRow(benchmark::State& state) {
  uint8_t row[DrumSynth::kColumns] = {80, 20, 200, 100, 254, 50, 60, 128, 200, 30, 254, 90, 254, 40, 254, 254, 254};
  DeviceChunk chunk;
  chunk.rows = 1;
  chunk.payload = row;
  std::vector<float> buffer(2 * kRowFrames);
  for (auto _ : state) {
    state.PauseTiming();
    DrumSynth d(chunk, dsp());
    d.tick();
    state.ResumeTiming();
    benchmark::DoNotOptimize(d.render(buffer.data(), kRowFrames, 1.0f));
  }
  state.SetItemsProcessed(state.iterations() * kRowFrames);
}
BENCHMARK(BM_DrumSynthRow);

// Ten channels, both voices of each sounding: the most a player can play at once.
void BM_SamplePlayerTwentyVoices(benchmark::State& state) {
  const std::vector<int16_t> pcm = tone(kGsmRate * 4);
  const std::vector<uint8_t> rec = slotRecordBytes(0, makeGsmSlot(pcm.data(), pcm.size()));
  std::vector<uint8_t> payload = {1};
  payload.insert(payload.end(), rec.begin(), rec.end());
  // Two rows of ten channels: note 0x41 on slot 0 twice, so both voices start.
  for (int channel = 0; channel < 10; ++channel) {
    for (uint8_t cell : {0x41, 0x41, 0, 0, 0, 0, 255, 255, 255, 255}) payload.push_back(cell);
  }
  DeviceChunk chunk;
  chunk.rows = 2;
  chunk.channels = 10;
  chunk.payload = payload.data();
  std::vector<float> buffer(2 * kRowFrames);
  auto start = [&] {
    auto player = std::make_unique<SamplePlayer>(chunk);
    player->tick();
    player->render(buffer.data(), 1, 1.0f);
    player->tick();
    return player;
  };
  std::unique_ptr<SamplePlayer> player = start();
  for (auto _ : state) {
    if (!player->voice(19).active) {
      state.PauseTiming();
      player = start();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(player->render(buffer.data(), kRowFrames, 1.0f));
  }
  state.SetItemsProcessed(state.iterations() * kRowFrames);
}
BENCHMARK(BM_SamplePlayerTwentyVoices);

// Decoding one second of a stored slot, as construction does once per slot.
void BM_GsmDecodeOneSecond(benchmark::State& state) {
  const std::vector<int16_t> pcm = tone(kGsmRate);
  const GsmSlot slot = makeGsmSlot(pcm.data(), pcm.size());
  std::vector<int16_t> out(slot.decodedSize / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gsmDecode(slot.blocks.data(), slot.blocks.size(), out.data(), out.size()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_GsmDecodeOneSecond);

}  // namespace
}  // namespace lanterns
