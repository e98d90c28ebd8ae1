// Rendering on several threads gives the bytes of one thread, with devices that draw in parallel
// branches, effects fed by several sources and the comb reverb at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/song_engine.h"
#include "engine/task_graph.h"
#include "host/song_modes.h"
#include "support/image_builder.h"

namespace lanterns {
namespace {

using test::DeviceSpec;
using test::ImageBuilder;
using test::oneRowSpec;

constexpr int kRows = 24;

// Synthesizer with noise and saw oscillators, two channels, a moving low-pass, busy notes.
DeviceSpec noisySynth(int flavour) {
  DeviceSpec d;
  d.type = 20;
  d.channels = 2;
  for (int r = 0; r < kRows; ++r) {
    std::vector<uint8_t> row(31, 255);
    if (r == 0) {
      row = {2, 4, 200, 128, 2, 150, 140, 1, 120, 116, 60, 1, static_cast<uint8_t>(90 + 20 * flavour), 40,
             2, 20, 160, 3, 30, 5, 30, 100, 3, 40, 150, 60, 140, 0, 80, 0, 0};
    }
    row[29] = r % 2 == 0 ? static_cast<uint8_t>(0x31 + (r + flavour) % 12) : 0;
    row[30] = r % 3 == 0 ? static_cast<uint8_t>(0x41 + (r * 5 + flavour) % 12) : 0;
    d.rows.push_back(row);
  }
  return d;
}

// The same, with its noise oscillator turned to a saw in rows 8 to 15 and back after.
DeviceSpec sometimesNoisySynth(int flavour) {
  DeviceSpec d = noisySynth(flavour);
  d.rows[8][1] = 2;
  d.rows[16][1] = 4;
  return d;
}

// Three channels (six voices, enough to render side by side) without noise, but in rows 8 to 15.
DeviceSpec wideSynth() {
  DeviceSpec d = noisySynth(3);
  d.channels = 3;
  for (int r = 0; r < kRows; ++r) {
    d.rows[r].push_back(r % 4 == 1 ? static_cast<uint8_t>(0x51 + r % 12) : 0);
  }
  d.rows[0][1] = 2;
  d.rows[8][1] = 4;
  d.rows[16][1] = 2;
  return d;
}

DeviceSpec drums() {
  DeviceSpec d;
  d.type = 1;
  d.channels = 1;
  for (int r = 0; r < kRows; ++r) {
    std::vector<uint8_t> row = {200, 40, 30, 100, 60, 128, 90, 128, 20, 80, 40, 128, 30, 128, 0, 0, 0};
    if (r > 0) row = std::vector<uint8_t>(14, 255);
    row.resize(17, 0);
    row[14] = r % 4 == 0 ? 230 : 0;
    row[16] = r % 2 == 1 ? 120 : 0;
    d.rows.push_back(row);
  }
  return d;
}

std::vector<int16_t> render(const SongImage& image, int threads, bool pairDevices = true, int* pairs = nullptr) {
  SongEngine engine;
  EngineOptions options;
  options.warnings = false;
  options.pairDevices = pairDevices;
  std::string error;
  EXPECT_TRUE(engine.loadSong(image, options, &error)) << error;
  engine.createBuffers(image.maxSamplesPerRow());
  engine.setThreads(threads);
  EXPECT_EQ(engine.threads(), threads);
  if (pairs != nullptr) *pairs = engine.pairedSteps();
  std::vector<float> block(2 * static_cast<size_t>(image.maxSamplesPerRow()));
  std::vector<int16_t> out;
  for (uint32_t r = 0; r < image.songRows(); ++r) {
    engine.advanceRow();
    const int n = engine.samplesPerRow();
    engine.renderBlock(block.data(), n);
    std::vector<int16_t> samples(2 * static_cast<size_t>(n));
    engine.toInt16(block.data(), samples.data(), 2 * n);
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

// The whole song through renderRows, whose rows overlap on several threads.
std::vector<int16_t> renderWhole(const SongImage& image, int threads) {
  SongEngine engine;
  EngineOptions options;
  options.warnings = false;
  std::string error;
  EXPECT_TRUE(engine.loadSong(image, options, &error)) << error;
  engine.createBuffers(image.maxSamplesPerRow());
  engine.setThreads(threads);
  std::vector<int16_t> out;
  EXPECT_TRUE(engine.renderRows(image.songRows(), [&](const int16_t* samples, int frames) {
    out.insert(out.end(), samples, samples + 2 * static_cast<size_t>(frames));
    return true;
  }));
  EXPECT_EQ(engine.songPosition(), static_cast<int>(image.songRows()));
  return out;
}

// Renders device by device in processing order on one thread, then with pairs of devices row by
// row on 1, 2 and 4 threads and with rows in flight on 1 to 16, and expects the same bytes from a
// render that sounds; returns how many pairs of devices rendered together.
int expectSameBytesOnEveryThreadCount(const SongImage& image) {
  const std::vector<int16_t> reference = render(image, 1, false);
  int loud = 0;
  for (int16_t s : reference) loud += s > 1000 || s < -1000;
  EXPECT_GT(loud, 1000) << "the song must sound for the comparison to mean something";
  int pairs = 0;
  for (int threads : {1, 2, 4}) {
    const std::vector<int16_t> many = render(image, threads, true, &pairs);
    EXPECT_EQ(many.size(), reference.size());
    EXPECT_TRUE(many == reference) << threads << " threads";
  }
  for (int threads : {1, 2, 4, 8, 16}) {
    const std::vector<int16_t> whole = renderWhole(image, threads);
    EXPECT_EQ(whole.size(), reference.size());
    EXPECT_TRUE(whole == reference) << threads << " threads, rows in flight";
  }
  return pairs;
}

TEST(RenderThreads, OneTwoAndFourThreadsGiveTheSameBytes) {
  ImageBuilder b;
  b.songRows = kRows;
  const int kick = b.add(drums());
  std::vector<int> synths;
  for (int i = 0; i < 4; ++i) synths.push_back(b.add(i == 1 ? sometimesNoisySynth(i) : noisySynth(i)));
  const int wide = b.add(wideSynth());
  const int chorus = b.add(oneRowSpec(24, {200, 150, 80, 80, 50, 40, 128, 3}));
  const int eq = b.add(oneRowSpec(9, {100, 150, 140, 40, 120, 60, 100, 180, 90}));
  const int delay = b.add(oneRowSpec(5, {220, 220, 70, 80, 20, 30, 0, 0, 90, 100}));
  const int reverb = b.add(oneRowSpec(22, {220, 100, 190, 80, 128}));
  const int dist = b.add(oneRowSpec(6, {180, 5, 13}));
  const int comb = b.add(oneRowSpec(16, {220, 40, 100, 120, 0}));
  b.route(kick, dist, 200);
  b.route(synths[0], chorus, 200);
  b.route(synths[1], chorus, 150);
  b.route(wide, chorus, 120);
  b.route(synths[2], eq, 200);
  b.route(synths[3], delay, 200);
  b.route(synths[3], reverb, 90);
  b.route(chorus, reverb, 200);
  b.route(eq, dist, 200);
  b.route(delay, dist, 200);
  b.route(reverb, dist, 200);
  b.route(dist, comb, 255);
  b.route(comb, 0, 255);
  const SongImage image = b.image();

  expectSameBytesOnEveryThreadCount(image);
}

// Equalisers render in pairs: two ready at once, and one that waits for a partner while other
// devices run. The bytes must be those of rendering device by device in processing order.
TEST(RenderThreads, PairedEqualisersGiveTheBytesOfProcessingOrder) {
  ImageBuilder b;
  b.songRows = kRows;
  const int synthA = b.add(noisySynth(0));
  const int synthB = b.add(noisySynth(1));
  const int kick = b.add(drums());
  auto eq = [&](std::vector<uint8_t> row) { return b.add(oneRowSpec(9, std::move(row))); };
  const int eqUnheard = eq({0, 254, 0, 90, 90, 90, 90, 90, 90});  // no route out: a free buffer
  const int eqA = eq({0, 200, 100, 60, 40, 120, 60, 200, 30});
  const int eqB = eq({160, 90, 128, 20, 90, 40, 100, 150, 60});
  const int chorus = b.add(oneRowSpec(24, {200, 150, 80, 80, 50, 40, 128, 3}));
  const int delay = b.add(oneRowSpec(5, {220, 220, 70, 80, 20, 30, 0, 0, 90, 100}));
  const int eqC = eq({128, 254, 20, 100, 64, 20, 90, 60, 10});
  const int reverb = b.add(oneRowSpec(22, {220, 100, 190, 80, 128}));
  const int dist = b.add(oneRowSpec(6, {180, 5, 13}));
  const int eqD = eq({40, 128, 220, 10, 200, 200, 10, 250, 250});
  const int comb = b.add(oneRowSpec(16, {220, 40, 100, 120, 0}));
  const int eqE = eq({90, 170, 100, 50, 50, 50, 50, 50, 50});
  b.route(synthA, eqUnheard, 255);
  b.route(synthA, eqA, 200);
  b.route(synthB, eqB, 200);
  b.route(kick, dist, 150);
  b.route(eqA, chorus, 255);
  b.route(eqB, delay, 255);
  b.route(chorus, eqC, 255);
  b.route(eqC, reverb, 255);
  b.route(delay, dist, 255);
  b.route(dist, eqD, 255);
  b.route(reverb, comb, 200);
  b.route(eqD, comb, 200);
  b.route(comb, eqE, 255);
  b.route(eqE, 0, 255);
  b.route(reverb, 0, 100);
  const SongImage image = b.image();

  EXPECT_EQ(expectSameBytesOnEveryThreadCount(image), 2) << "eqUnheard with eqA, and eqB waiting for eqC";
}

// Rows in flight order a synthesizer among the drawing devices only in the rows its stream says
// it may draw in: the saying must hold whenever the voices draw, and not be true everywhere.
TEST(RenderThreads, ASynthSaysBeforeHandInWhichRowsItMayDraw) {
  ImageBuilder b;
  b.songRows = kRows;
  const int synth = b.add(sometimesNoisySynth(0));
  b.route(synth, 0, 255);
  const SongImage image = b.image();
  SongEngine engine;
  EngineOptions options;
  std::string error;
  ASSERT_TRUE(engine.loadSong(image, options, &error)) << error;
  engine.createBuffers(image.maxSamplesPerRow());
  std::vector<float> block(2 * static_cast<size_t>(image.maxSamplesPerRow()));
  int drew = 0;
  for (int tick = 0; tick < kRows + 4; ++tick) {
    const bool said = engine.device(synth)->mayDrawAfterTick(tick);
    engine.advanceRow();
    EXPECT_EQ(said, tick < 8 || tick >= 16) << tick;
    if (engine.device(synth)->drawsWhileRendering()) {
      EXPECT_TRUE(said) << tick;
      ++drew;
    }
    engine.renderBlock(block.data(), engine.samplesPerRow());
  }
  EXPECT_GT(drew, 8);
}

// A sink that says stop gets no further rows, on one thread and with rows in flight.
TEST(RenderThreads, RowsInFlightStopWhenTheSinkSaysSo) {
  ImageBuilder b;
  b.songRows = kRows;
  const int kick = b.add(drums());
  const int synth = b.add(noisySynth(0));
  b.route(kick, 0, 255);
  b.route(synth, 0, 255);
  const SongImage image = b.image();
  for (int threads : {1, 2, 4}) {
    SongEngine engine;
    EngineOptions options;
    std::string error;
    ASSERT_TRUE(engine.loadSong(image, options, &error)) << error;
    engine.createBuffers(image.maxSamplesPerRow());
    engine.setThreads(threads);
    int rows = 0;
    EXPECT_FALSE(engine.renderRows(image.songRows(), [&](const int16_t*, int) { return ++rows < 3; }));
    EXPECT_EQ(rows, 3) << threads << " threads";
  }
}

TEST(RenderThreads, RenderModeReadsTheThreadsSwitch) {
  struct Case { std::vector<const char*> args; int threads; };
  const Case cases[] = {
      {{"prog", "-render"}, 0},
      {{"prog", "-render", "--threads", "2"}, 2},
      {{"prog", "--threads=4", "-render"}, 4},
      {{"prog", "-render", "--threads", "64"}, 64},
      {{"prog", "-render", "--threads", "0"}, -1},
      {{"prog", "-render", "--threads", "65"}, -1},
      {{"prog", "-render", "--threads", "2x"}, -1},
      {{"prog", "-render", "--threads"}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threadsSwitch(static_cast<int>(c.args.size()), c.args.data()), c.threads) << c.args.back();
  }
}

// Many short runs of a small graph: every task runs once per run, after every task it waits for.
// Short tasks leave the threads idle and waking all the time, where a lost wake-up hangs a run;
// a watchdog turns such a hang into a failure.
TEST(TaskGraph, ManyShortRunsRunEveryTaskOnceAfterWhatItWaitsFor) {
  const std::vector<std::vector<int>> next = {{1, 2, 3}, {4}, {4, 4}, {5}, {6}, {6}, {7}, {}, {}, {7}};
  const int count = static_cast<int>(next.size());
  std::vector<int> waits(count, 0);
  for (const std::vector<int>& n : next) {
    for (int s : n) ++waits[s];
  }
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      std::fprintf(stderr, "task graph runs hung\n");
      std::_Exit(1);
    }
  });
  for (int threads : {2, 3, 4}) {
    TaskGraph graph(threads);
    std::atomic<int> clock{0};
    std::vector<std::atomic<int>> started(count), finished(count), runs(count);
    for (int run = 0; run < 4000; ++run) {
      for (int t = 0; t < count; ++t) runs[t] = 0;
      graph.run(count, waits, next, [&](int t) {
        started[t] = clock++;
        // Tasks of uneven, changing lengths, a few microseconds at most.
        volatile int sink = 0;
        for (int i = 0; i < (t * 37 + run * 11) % 400; ++i) sink = sink + i;
        ++runs[t];
        finished[t] = clock++;
      });
      for (int t = 0; t < count; ++t) {
        ASSERT_EQ(runs[t], 1) << "task " << t << ", run " << run << ", " << threads << " threads";
        for (int s : next[t]) {
          ASSERT_LT(finished[t], started[s]) << t << " -> " << s << ", run " << run << ", " << threads << " threads";
        }
      }
    }
  }
  done = true;
  watchdog.join();
}

// A wait that only the run decides: task 1 waits for task 0 and for a release that a task drawn
// at random gives, whichever of them runs first.
TEST(TaskGraph, ATaskReleasedFromAnotherTasksBodyRunsAfterTheRelease) {
  const std::vector<std::vector<int>> next = {{1}, {}, {}, {}, {}};
  std::vector<int> waits = {0, 2, 0, 0, 0};
  for (int threads : {1, 2, 3}) {
    TaskGraph graph(threads);
    for (int releaser = 2; releaser < 5; ++releaser) {
      std::atomic<int> clock{0};
      std::atomic<int> released{-1}, started{-1};
      graph.run(5, waits, next, [&](int t) {
        if (t == 1) started = clock++;
        if (t == releaser) {
          released = clock++;
          graph.release(1);
        }
      });
      EXPECT_GE(started, 0) << threads << " threads";
      EXPECT_LT(released, started) << threads << " threads, released by " << releaser;
    }
  }
}

}  // namespace
}  // namespace lanterns
