// The device graph of one song: row clock, master row data, block rendering and mixing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"
#include "engine/song_image.h"
#include "engine/tables.h"
#include "engine/task_graph.h"

namespace lanterns {

// The run plan (processing order, steps, pairs and buffer lifetimes) is drawn in docs/engine.md.
class SongEngine {
 public:
  static constexpr int kBufferFrames = kMaxBlockFrames;  // 88200 frames, two seconds
  // Rows that a whole-song render keeps in flight at once: each holds a buffer per device.
  static constexpr int kRowsInFlight = 6;

  SongEngine() = default;
  SongEngine(const SongEngine&) = delete;
  SongEngine& operator=(const SongEngine&) = delete;

  // Builds the shared tables, then one device per slot. Fails (with a message) only when the
  // image holds a device type that this build cannot render.
  bool loadSong(const SongImage& image, const EngineOptions& options, std::string* error);
  // For tests: a song whose devices the caller supplies (slot 0 stays empty).
  void loadWithDevices(const SongImage& image, std::vector<std::unique_ptr<Device>> devices);
  // Buffers for blocks of up to `frames` frames (a longer block enlarges them when it comes).
  void createBuffers(int frames = kBufferFrames);
  // Devices whose inputs are complete render at the same time on up to `threads` threads; the
  // generator's draws and the noise table's reads keep their order, so the bytes never change.
  void setThreads(int threads);
  int threads() const { return graph_ ? graph_->threads() : 1; }
  // How many pairs of devices render together in each block on one thread.
  int pairedSteps() const;

  // Start of a row: every device ticks, then the master row data, then the position grows.
  void advanceRow();
  void applyMasterRow();
  // Renders `frames` (1 .. 88200) frames of the current row into `out` (2 x frames floats).
  void renderBlock(float* out, int frames);
  // Ticks and renders `rows` rows from the current position, passing each row's samples (2 x
  // frames, interleaved) in row order to `sink`, which returns false to stop the render. On one
  // thread it runs advanceRow, renderBlock and toInt16 row by row; on several, up to
  // kRowsInFlight rows overlap, and a device renders its row once its own row before and its
  // sources' row are done, the draws keeping their one-thread order. The bytes are the same.
  // False when the sink stopped it: the engine is then only fit to be thrown away.
  using RowSink = std::function<bool(const int16_t* samples, int frames)>;
  bool renderRows(uint32_t rows, const RowSink& sink);
  int16_t toInt16(float x) const;
  void toInt16(const float* in, int16_t* out, int count) const;

  // A new version of the song, loaded into `next` and not yet played, that differs from this one
  // only in its parameter streams, master rows and length: the first row where they differ
  // (INT32_MAX when they never do). Nothing when anything else differs, so that only a whole new
  // engine can play it.
  std::optional<int> firstStreamDifference(const SongEngine& next) const;
  // Takes over the streams and master rows of `next` from the row it stands at; `next` gets this
  // engine's and is then only fit to be thrown away. The state of every device stays as it is, so
  // when nothing differed before this row the song plays on as a whole render of `next` would.
  void takeStreams(SongEngine& next);
  const SongImage* image() const { return image_; }

  // For the scaling model in bench/: the steps of a block with the devices of each and, by step,
  // the steps that wait for it; and, when a clock is set, the thread CPU seconds of every tick,
  // step and output mix of a one-thread render, with the shared sequences each step drew from.
  enum DrawKind : uint8_t { kDrawsGenerator = 1, kDrawsNoiseTable = 2 };
  struct Plan {
    std::vector<std::vector<int>> devices;
    std::vector<std::vector<int>> next;
    std::vector<std::vector<int>> reuse;  // by step: the steps it waits for when buffers are shared
  };
  struct TaskClock {
    std::vector<double> step;    // by step, the row's render
    std::vector<double> tick;    // by step, its devices' ticks
    std::vector<uint8_t> draws;  // by step, DrawKind bits
    std::vector<uint8_t> chain;  // by step, the sequences rows in flight order it in
    std::vector<uint8_t> counted;  // by step, whether its generator draws were counted ahead
    int miscounted = 0;          // steps whose draws differed from the count, ever
    std::vector<std::vector<double>> side;  // by step: its parts, when rows in flight split it
    double master = 0;
    double output = 0;
  };
  Plan plan() const;
  void setTaskClock(TaskClock* clock);
  // How many tasks the parts of a step split in `parts` render in on `threads` threads, each part
  // in the task of its number modulo that; 0 when the step had better render whole.
  static int sideGroups(int parts, int threads);
  // Whether the devices of a row in flight share buffers, as on one thread, on `threads` threads.
  static bool sharesRowBuffers(int threads);
  static double threadSeconds();

  void releaseBuffers();
  void releaseSong();

  int tempo() const { return tempo_; }
  int rowsPerBeat() const { return rowsPerBeat_; }
  int samplesPerRow() const { return samplesPerRow_; }
  uint32_t songRows() const { return songRows_; }
  int songPosition() const { return songPosition_; }
  int masterVolume() const { return masterVolume_; }
  int deviceCount() const { return deviceCount_; }
  Device* device(int index) const { return devices_[index].get(); }
  // The buffer a device rendered into this block; on one thread, a later device whose turn comes
  // after all of this one's destinations may reuse it.
  const float* deviceBuffer(int index) const { return buffers_[bufferOf_[index]].data(); }
  DspContext& dsp() { return *dsp_; }

 private:
  void setTiming(int tempo, int rowsPerBeat);
  static int16_t toInt16(float x, int volume);
  // Applies the master rows of the next `rows` rows and moves the position past them: each row's
  // frames and master volume.
  struct RowPlan {
    int frames;
    int volume;
  };
  std::vector<RowPlan> planRows(uint32_t rows);
  void mixInto(float* dst, const float* src, float gain, int count) const;
  void mixFirst(float* dst, const float* src, float gain, int count) const;
  void buildGraph();
  void assignBuffers();
  // On one thread: the devices share the few buffers alive at any time.
  void shareBuffers();
  // The buffer of each device when they share them in the one-thread order, and how many there
  // are (buffer 0 is the output bus's); with `readers`, by device, the devices that must be done
  // with its buffer's previous owner (that one included) before it may take the buffer.
  int shareBuffers(std::vector<int>& bufferOf, std::vector<std::vector<int>>* readers) const;
  // What one row's render works on: a buffer and a produced flag by device, the song position
  // after the row's tick and the row's frames. The row-by-row render has one; rows in flight have
  // one each.
  struct RowSlot {
    std::vector<float*> buffer;
    std::vector<uint8_t> produced;
    int position = 0;
    int frames = 0;
  };
  // Mixes the device's inputs into its buffer (or clears it); whether the device renders now.
  bool prepareDevice(int position, RowSlot& slot);
  void renderDevice(int position, RowSlot& slot);
  // The master mix of a rendered row into `out`.
  void mixOutput(const RowSlot& slot, float* out);
  // The run order, with pairs of devices that render together; several threads take its steps
  // as they become ready.
  void planSteps();
  // Renders step s of steps_: one device, or a pair together.
  void renderStep(int s, RowSlot& slot);
  // Whether the device renders at song position `position` (the rows ticked so far) when no
  // input feeds it.
  bool activeAlone(int device, int position) const;
  // The shared sequences (DrawKind bits) that the device's render at `position` may draw from,
  // known before the device has reached it.
  uint8_t chainKinds(int device, int position) const;
  // Those of the step's devices together.
  uint8_t stepChainKinds(int step, int position) const;
  void timedAdvanceRow();
  void timedSteps();

  const SongImage* image_ = nullptr;
  std::unique_ptr<DspContext> dsp_;
  int tempo_ = 0;
  int rowsPerBeat_ = 0;
  int samplesPerRow_ = 0;
  uint32_t songRows_ = 0;
  int deviceCount_ = 0;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<uint8_t> types_;
  std::vector<int> order_;
  std::vector<Route> routes_;
  std::vector<float> routeGains_;
  std::vector<int32_t> firstRow_;
  std::vector<int32_t> lastRow_;
  int masterVolume_ = 254;
  int songPosition_ = 0;
  std::vector<std::vector<float>> buffers_;
  std::vector<int> bufferOf_;  // by device: which of buffers_ it renders into
  size_t bufferFrames_ = 0;
  // The graph: routes into each device in the order their mixes are made (source position, then
  // route number), and by step of the run, who waits for whom.
  struct Input { int source; float gain; };
  std::vector<std::vector<Input>> inputs_;  // by device
  std::vector<Input> outputInputs_;         // into device 0
  std::vector<int> position_;               // of each device
  std::vector<int> staticWaits_;
  std::vector<std::vector<int>> staticNext_;
  std::vector<int> waits_;
  std::vector<std::vector<int>> next_;
  RowSlot block_;                            // the row-by-row render's
  // By run: processing positions, the second -1 or a device rendered with the first.
  struct Step { int first; int second; };
  std::vector<Step> steps_;
  std::vector<int> stepOf_;  // by processing position
  bool pairDevices_ = true;
  std::unique_ptr<TaskGraph> graph_;
  int threadCount_ = 1;
  TaskClock* clock_ = nullptr;
  // Steps whose device renders in parts side by side: how many parts (0: renders whole).
  int sidePartsOf(int step) const;
  // Whether the step renders in parts in the row at `position`: when its device renders there
  // and may not draw.
  bool splitsAt(int step, int position) const;
  void reserveSides(int frames);
  // The buffers of a row in flight: by device, which of `count` it renders into, and by step the
  // steps whose devices must be done with a buffer before the step's take it over. Shared, as on
  // one thread; else one per device, with nothing to wait for.
  struct RowBuffers {
    std::vector<int> bufferOf;
    int count = 0;
    std::vector<std::vector<int>> waits;
  };
  RowBuffers rowBuffers(bool shared) const;
  std::vector<int> sideParts_;  // by step
  // The generator draws of the step's row at `position`, of `frames`, told before it renders
  // (its devices ticked for it); -1 when they cannot be.
  int64_t drawsAhead(int step, int position, int frames) const;
  // The task graph of the rows in flight: what each task does, who waits for whom.
  struct TaskRef {
    enum Kind : uint8_t { kStep, kSide, kFinishSides, kLedger, kOutput };
    int row;  // within the run
    int step;
    int part;  // of a step rendered in parts; a ledger entry
    Kind kind;
  };
  std::vector<TaskRef> rowTasks_;
  std::vector<int> rowWaits_;
  std::vector<std::vector<int>> rowNext_;
};

}  // namespace lanterns
