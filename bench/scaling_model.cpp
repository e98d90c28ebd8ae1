// A model of the render on many cores: task times measured on one thread, the schedulers simulated.
//
//   scaling_model IMAGE [SYSTEM_DIR] [--rows N] [--measure RUNS] [--overhead MICROS] [--window ROWS]
//
// Renders the song once on one thread with every tick, step and output mix timed in thread CPU
// time, then simulates on 1..16 cores (a) the barrier at the end of every row and (b) rows in
// flight, with a per-task overhead. --measure renders RUNS times on one thread and on two (row by
// row, and with rows in flight), fits the overhead so that the model's two-thread speedup of the
// row-by-row render matches the best measured one, and sets the rows in flight against theirs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/task_model.h"
#include "engine/device_types.h"
#include "engine/song_engine.h"
#include "host/system_dir.h"
#include "host/wav_render.h"
#include "tools/kbx_commands.h"
#include "tools/song_input.h"

using namespace lanterns;
using namespace lanterns::bench;

namespace {

// Steady clock seconds from its epoch; only the difference of two readings is used.
double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Warnings are off, so repeated loads for timing print nothing but a failure; buffers are sized
// for the longest row.
bool loadEngine(SongEngine& engine, const SongImage& image, const std::string& systemDir) {
  EngineOptions options;
  options.systemDir = systemDir;
  options.warnings = false;
  std::string error;
  if (!engine.loadSong(image, options, &error)) {
    std::fprintf(stderr, "scaling_model: %s\n", error.c_str());
    return false;
  }
  engine.createBuffers(image.maxSamplesPerRow());
  return true;
}

// Wall seconds of a whole render on `threads` threads: row by row with a barrier at the end of
// each (as the real-time player renders), or through the WAV renderer to /dev/null (rows in flight).
double timedRender(const SongImage& image, const std::string& systemDir, uint32_t rows, int threads, bool inFlight) {
  // A fresh engine each run, so every run starts from the song's first row; loading comes before
  // start and is left out of the time.
  SongEngine engine;
  if (!loadEngine(engine, image, systemDir)) std::exit(2);
  engine.setThreads(threads);
  const double start = wallSeconds();
  if (inFlight) {
    std::string error;
    // Rows in flight go through renderSongToWav, writing to /dev/null so no file is kept.
    if (!renderSongToWav(engine, image.maxSamplesPerRow(), rows, "/dev/null", nullptr, &error)) {
      std::fprintf(stderr, "scaling_model: %s\n", error.c_str());
      std::exit(2);
    }
  } else {
    // The row-by-row path repeats render_bench's loop: each row is rendered and converted before
    // the next begins.
    std::vector<float> block(2 * static_cast<size_t>(image.maxSamplesPerRow()));
    std::vector<int16_t> samples(block.size());
    for (uint32_t r = 0; r < rows; ++r) {
      engine.advanceRow();
      const int n = engine.samplesPerRow();
      engine.renderBlock(block.data(), n);
      engine.toInt16(block.data(), samples.data(), 2 * n);
    }
  }
  return wallSeconds() - start;
}

void printComposition(const char* title, const Composition& c, const Recording& rec) {
  std::vector<std::pair<double, std::string>> parts;
  for (const auto& [label, seconds] : c.byLabel) parts.push_back({seconds, label});
  // Reverse iterators sort descending, so the biggest shares print first; only the first 8 are
  // shown one by one and the others are summed as the rest.
  std::sort(parts.rbegin(), parts.rend());
  std::printf("%s: span %.3f s of %.3f s of work\n", title, c.span, rec.totalWork());
  int shown = 0;
  double rest = 0;
  for (const auto& [seconds, label] : parts) {
    if (shown++ < 8) {
      // Shares are percentages of the span, not of the total work.
      std::printf("  %-28s %7.3f s  %5.1f%%\n", label.c_str(), seconds, 100.0 * seconds / c.span);
    } else {
      rest += seconds;
    }
  }
  if (rest > 0) std::printf("  %-28s %7.3f s  %5.1f%%\n", "the rest", rest, 100.0 * rest / c.span);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scaling_model IMAGE [SYSTEM_DIR] [--rows N] [--measure RUNS] [--overhead MICROS] "
                         "[--window ROWS]\n");
    return 2;
  }
  std::string systemDir = defaultSystemDir();
  uint32_t rowsWanted = 0;
  int measureRuns = 0;
  // Negative means not given: --measure then fits it, and otherwise it becomes 0.
  double overhead = -1;
  int window = SongEngine::kRowsInFlight;
  // Any argument that is not one of the flags with a value after it, including a flag given last
  // without its value, is taken as the system folder; a later one wins.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) {
      rowsWanted = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--measure" && i + 1 < argc) {
      measureRuns = std::atoi(argv[++i]);
    } else if (a == "--overhead" && i + 1 < argc) {
      // Microseconds to seconds: --overhead 5 gives 5e-6.
      overhead = std::atof(argv[++i]) * 1e-6;
    } else if (a == "--window" && i + 1 < argc) {
      window = std::max(1, std::atoi(argv[++i]));
    } else {
      systemDir = a;
    }
  }
  std::optional<kbx::SongInput> input = kbx::loadSongInput(argv[1], kbx::bankUnder(systemDir));
  if (!input) return 2;
  const SongImage& image = input->image;
  // --rows 0, or no --rows, renders the whole song.
  const uint32_t rows = rowsWanted > 0 ? rowsWanted : image.songRows();

  SongEngine engine;
  if (!loadEngine(engine, image, systemDir)) return 2;
  // One render on one thread with the task clock; every model below works from this recording.
  Recording rec = recordTasks(engine, rows);
  std::printf("image %s: %u rows, %d steps a row, %.3f s of work (%.1f%% ticks and output)\n", argv[1], rows,
              rec.steps, rec.totalWork(), 100.0 * rec.serialWork() / rec.totalWork());
  // Only the steps' own times where they drew, without their ticks or side parts.
  double drawing = 0;
  for (const auto& row : rec.rows) {
    for (int s = 0; s < rec.steps; ++s) {
      if (row.draws[s] != 0) drawing += row.step[s];
    }
  }
  // Counted per row and step: a step that may draw in each of 100 rows counts 100.
  int drawingSteps = 0, countedSteps = 0;
  for (const auto& row : rec.rows) {
    for (int s = 0; s < rec.steps; ++s) {
      if ((row.chain[s] & SongEngine::kDrawsGenerator) == 0) continue;
      ++drawingSteps;
      countedSteps += row.counted[s] != 0;
    }
  }
  std::printf("steps that drew: %.1f%% of the work; steps that may draw from the generator: %d, counted ahead: %d; "
              "whose draws differed from their count: %d\n",
              100.0 * drawing / rec.totalWork(), drawingSteps, countedSteps, rec.miscounted);

  double load[3] = {0, 0, 0};
  double measuredInFlight = 0;
  if (measureRuns > 0) {
    // The load averages before timing are printed so that a busy machine can be seen behind the
    // numbers.
    getloadavg(load, 3);
    // Each kind keeps its fastest run.
    double one = 1e30, barrier = 1e30, inFlight = 1e30;
    for (int i = 0; i < measureRuns; ++i) {
      one = std::min(one, timedRender(image, systemDir, rows, 1, false));
      barrier = std::min(barrier, timedRender(image, systemDir, rows, 2, false));
      inFlight = std::min(inFlight, timedRender(image, systemDir, rows, 2, true));
    }
    std::printf("measured, best of %d (load before: %.2f %.2f %.2f): 1 thread %.3f s; 2 threads row by row %.3f s "
                "(%.3fx), rows in flight %.3f s (%.3fx)\n",
                measureRuns, load[0], load[1], load[2], one, barrier, one / barrier, inFlight, one / inFlight);
    measuredInFlight = one / inFlight;
    // Only without --overhead: the fit finds the overhead at which the two-core barrier model's
    // speedup equals the measured one / barrier, and gives 0 when the model with no overhead
    // already predicts no more than that.
    if (overhead < 0) {
      overhead = fitOverhead(rec, one / barrier, [&](double o) { return simulateBarrier(rec, 2, o); });
    }
  }
  if (overhead < 0) overhead = 0;
  std::printf("per-task overhead on several threads: %.1f us\n", overhead * 1e6);

  // Speedups are this one-thread work over the simulated time: 10 s of work simulated in 4 s
  // prints 2.50x.
  const double serialTime = rec.totalWork();
  std::printf("\n cores | barrier per row    | rows in flight (%d)  | + voices side by side | + draws counted ahead "
              "| + draws all free\n", window);
  for (int n : {1, 2, 3, 4, 6, 8, 12, 16}) {
    // Columns left to right: barrier per row; rows in flight with voices not split (kInUse, sides
    // off); with voices split; with the generator ordered by the ledger; with no draw order kept.
    const double a = simulateBarrier(rec, n, overhead);
    const double b = simulateInFlight(rec, n, overhead, window, ChainMode::kInUse, false);
    const double c = simulateInFlight(rec, n, overhead, window, ChainMode::kInUse);
    const double l = simulateInFlight(rec, n, overhead, window, ChainMode::kLedger);
    const double d = simulateInFlight(rec, n, overhead, window, ChainMode::kNone);
    std::printf(" %5d | %6.2fx %7.3f s | %6.2fx %7.3f s | %6.2fx %7.3f s | %6.2fx %7.3f s | %6.2fx %7.3f s\n", n,
                serialTime / a, a, serialTime / b, b, serialTime / c, c, serialTime / l, l, serialTime / d, d);
  }
  std::printf("rows in flight, voices side by side, draws counted ahead, by rows in flight:");
  // The ledger model at several windows on 8 and 16 cores; the window from --window is not used
  // here.
  for (int w : {2, 4, 6, 8, 12}) {
    std::printf("  %d: %.2fx on 8, %.2fx on 16;", w, serialTime / simulateInFlight(rec, 8, overhead, w, ChainMode::kLedger),
                serialTime / simulateInFlight(rec, 16, overhead, w, ChainMode::kLedger));
  }
  std::printf("\n");
  if (measuredInFlight > 0) {
    // Set against the ledger model on two cores: predicted 1.80x and measured 1.71x print -5.0%.
    const double predicted = serialTime / simulateInFlight(rec, 2, overhead, window, ChainMode::kLedger);
    std::printf("rows in flight on 2 threads: predicted %.3fx, measured %.3fx (%+.1f%%)\n", predicted,
                measuredInFlight, 100.0 * (measuredInFlight / predicted - 1));
  }
  std::printf("\n");
  // Each composition lists the longest path's tasks by label; the rows-in-flight ones split voices
  // as on 16 cores.
  printComposition("barrier per row", barrierSpan(rec), rec);
  printComposition("rows in flight", inFlightSpan(rec, window, ChainMode::kInUse, false), rec);
  printComposition("rows in flight, voices side by side", inFlightSpan(rec, window, ChainMode::kInUse), rec);
  printComposition("rows in flight, voices side by side, draws counted ahead",
                   inFlightSpan(rec, window, ChainMode::kLedger), rec);
  printComposition("rows in flight, voices side by side, draws all free", inFlightSpan(rec, window, ChainMode::kNone), rec);
  return 0;
}
