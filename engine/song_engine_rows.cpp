// A whole song's rows on several threads: rows overlap, each device's row after its own last row.
#include <algorithm>
#include <atomic>

#include "engine/song_engine.h"

namespace lanterns {

namespace {

// Rows whose tasks one run of the pool holds; the rows of one run overlap, the runs follow one
// another.
constexpr uint32_t kRowsPerRun = 512;

}  // namespace

std::vector<SongEngine::RowPlan> SongEngine::planRows(uint32_t rows) {
  std::vector<RowPlan> plan(rows);
  for (uint32_t r = 0; r < rows; ++r) {
    applyMasterRow();
    ++songPosition_;
    plan[r] = {samplesPerRow_, masterVolume_};
  }
  return plan;
}

bool SongEngine::renderRows(uint32_t rows, const RowSink& sink) {
  if (!graph_) {
    // One thread: row by row in the shared buffers, the order every other count reproduces.
    std::vector<float> block;
    std::vector<int16_t> samples;
    for (uint32_t r = 0; r < rows; ++r) {
      advanceRow();
      const int frames = samplesPerRow_;
      block.resize(2 * static_cast<size_t>(frames));
      samples.resize(block.size());
      renderBlock(block.data(), frames);
      toInt16(block.data(), samples.data(), 2 * frames);
      if (!sink(samples.data(), frames)) return false;
    }
    return true;
  }
  const int first = songPosition_;
  const std::vector<RowPlan> plan = planRows(rows);
  int maxFrames = 1;
  for (const RowPlan& p : plan) maxFrames = std::max(maxFrames, p.frames);
  if (static_cast<size_t>(maxFrames) > bufferFrames_) createBuffers(maxFrames);
  const size_t floats = 2 * static_cast<size_t>(maxFrames);
  std::vector<std::vector<float>> storage(static_cast<size_t>(kRowsInFlight) * deviceCount_, std::vector<float>(floats));
  std::vector<RowSlot> slots(kRowsInFlight);
  for (int k = 0; k < kRowsInFlight; ++k) {
    slots[k].buffer.resize(deviceCount_);
    slots[k].produced.assign(deviceCount_, 0);
    for (int d = 0; d < deviceCount_; ++d) slots[k].buffer[d] = storage[static_cast<size_t>(k) * deviceCount_ + d].data();
  }
  std::vector<float> block(floats);
  std::vector<int16_t> samples(floats);
  const int steps = static_cast<int>(steps_.size());
  const int stride = steps + 1;  // a row's steps, then its output
  std::atomic<bool> stopped{false};
  auto prepareSlot = [&](uint32_t row) {
    RowSlot& slot = slots[row % kRowsInFlight];
    std::fill(slot.produced.begin(), slot.produced.end(), 0);
    slot.position = first + static_cast<int>(row) + 1;
    slot.frames = plan[row].frames;
  };
  for (uint32_t begin = 0; begin < rows && !stopped; begin += kRowsPerRun) {
    const int count = static_cast<int>(std::min(kRowsPerRun, rows - begin));
    const int tasks = count * stride;
    rowWaits_.assign(tasks, 0);
    rowNext_.resize(std::max<size_t>(rowNext_.size(), tasks));
    for (int t = 0; t < tasks; ++t) rowNext_[t].clear();
    auto edge = [&](int from, int to) {
      rowNext_[from].push_back(to);
      ++rowWaits_[to];
    };
    int lastDraw[2] = {-1, -1};  // the previous task that may draw from each shared sequence
    for (int i = 0; i < count; ++i) {
      const int base = i * stride;
      const int position = first + static_cast<int>(begin) + i + 1;
      for (int s = 0; s < steps; ++s) {
        // The device's state comes from its own previous row; a slot is free again once the
        // output has taken the row that used it before.
        if (i > 0) edge(base - stride + s, base + s);
        if (i >= kRowsInFlight) edge(base - kRowsInFlight * stride + steps, base + s);
        for (const int t : staticNext_[s]) edge(base + s, base + t);
        edge(base + s, base + steps);
        uint8_t kinds = chainKinds(order_[steps_[s].first], position);
        if (steps_[s].second >= 0) kinds |= chainKinds(order_[steps_[s].second], position);
        for (int k = 0; k < 2; ++k) {
          if ((kinds & (1 << k)) == 0) continue;
          if (lastDraw[k] >= 0) edge(lastDraw[k], base + s);
          lastDraw[k] = base + s;
        }
      }
      if (i > 0) edge(base - 1, base + steps);
    }
    for (int i = 0; i < std::min(count, kRowsInFlight); ++i) prepareSlot(begin + i);
    const std::function<void(int)> body = [&](int task) {
      const int i = task / stride;
      const int s = task % stride;
      const uint32_t row = begin + static_cast<uint32_t>(i);
      RowSlot& slot = slots[row % kRowsInFlight];
      if (stopped) return;
      if (s < steps) {
        for (const int p : {steps_[s].first, steps_[s].second}) {
          if (p >= 0 && devices_[order_[p]]) devices_[order_[p]]->tick();
        }
        renderStep(s, slot);
        return;
      }
      mixOutput(slot, block.data());
      const int frames = slot.frames;
      for (int j = 0; j < 2 * frames; ++j) samples[j] = toInt16(block[j], plan[row].volume);
      if (!sink(samples.data(), frames)) stopped = true;
      if (i + kRowsInFlight < count) prepareSlot(row + kRowsInFlight);
    };
    graph_->run(tasks, rowWaits_, rowNext_, body);
  }
  return !stopped;
}

}  // namespace lanterns
