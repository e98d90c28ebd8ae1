// A whole song's rows on several threads: rows overlap, each device's row after its own last row.
#include <algorithm>
#include <atomic>

#include "engine/song_engine.h"

namespace lanterns {

namespace {

// Rows whose tasks one run of the pool holds; the rows of one run overlap, the runs follow one
// another.
constexpr uint32_t kRowsPerRun = 512;
// A device renders its parts side by side only when it has this many: fewer are not worth the
// tasks.
constexpr int kMinSideParts = 6;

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

int SongEngine::sidePartsOf(int step) const {
  if (steps_[step].second >= 0) return 0;
  const Device* device = devices_[order_[steps_[step].first]].get();
  const int parts = device != nullptr ? device->sideParts() : 0;
  return parts >= kMinSideParts ? parts : 0;
}

bool SongEngine::splitsAt(int step, int position) const {
  const int d = order_[steps_[step].first];
  return sideParts_[step] > 0 && activeAlone(d, position) && chainKinds(d, position) == 0;
}

void SongEngine::reserveSides(int frames) {
  sideParts_.assign(steps_.size(), 0);
  for (size_t s = 0; s < steps_.size(); ++s) {
    sideParts_[s] = sidePartsOf(static_cast<int>(s));
    if (sideParts_[s] > 0) devices_[order_[steps_[s].first]]->reserveSides(frames);
  }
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
  if (rows == 0) return true;
  const int first = songPosition_;
  const std::vector<RowPlan> plan = planRows(rows);
  int maxFrames = 1;
  for (const RowPlan& p : plan) maxFrames = std::max(maxFrames, p.frames);
  if (static_cast<size_t>(maxFrames) > bufferFrames_) createBuffers(maxFrames);
  reserveSides(maxFrames);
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
  std::atomic<bool> stopped{false};
  auto prepareSlot = [&](uint32_t row) {
    RowSlot& slot = slots[row % kRowsInFlight];
    std::fill(slot.produced.begin(), slot.produced.end(), 0);
    slot.position = first + static_cast<int>(row) + 1;
    slot.frames = plan[row].frames;
  };
  // A device whose parts may render side by side ticks for its next row as soon as it has
  // rendered a row, so that the parts need not wait for a tick of their own.
  auto tick = [&](int step) {
    for (const int p : {steps_[step].first, steps_[step].second}) {
      if (p >= 0 && devices_[order_[p]]) devices_[order_[p]]->tick();
    }
  };
  for (int s = 0; s < steps; ++s) {
    if (sideParts_[s] > 0) tick(s);
  }
  std::vector<int> stepTask(steps), previousStep(steps);
  std::vector<int> outputOf;
  for (uint32_t begin = 0; begin < rows && !stopped; begin += kRowsPerRun) {
    const int count = static_cast<int>(std::min(kRowsPerRun, rows - begin));
    rowTasks_.clear();
    rowWaits_.clear();
    auto add = [&](TaskRef ref) {
      rowTasks_.push_back(ref);
      rowWaits_.push_back(0);
      if (rowNext_.size() < rowTasks_.size()) rowNext_.emplace_back();
      rowNext_[rowTasks_.size() - 1].clear();
      return static_cast<int>(rowTasks_.size()) - 1;
    };
    auto edge = [&](int from, int to) {
      if (from < 0) return;
      rowNext_[from].push_back(to);
      ++rowWaits_[to];
    };
    outputOf.assign(count, -1);
    std::fill(previousStep.begin(), previousStep.end(), -1);
    int lastDraw[2] = {-1, -1};  // the previous task that may draw from each shared sequence
    for (int i = 0; i < count; ++i) {
      const int position = first + static_cast<int>(begin) + i + 1;
      for (int s = 0; s < steps; ++s) stepTask[s] = add({i, s, -1, TaskRef::kStep});
      const int output = outputOf[i] = add({i, -1, -1, TaskRef::kOutput});
      // A slot is free again once the output has taken the row that used it before.
      const int freed = i >= kRowsInFlight ? outputOf[i - kRowsInFlight] : -1;
      for (int s = 0; s < steps; ++s) {
        const int t = stepTask[s];
        // The devices' state comes from their own previous row.
        edge(previousStep[s], t);
        edge(freed, t);
        for (const int n : staticNext_[s]) edge(t, stepTask[n]);
        edge(t, output);
        if (splitsAt(s, position)) {
          rowTasks_[t].kind = TaskRef::kFinishSides;
          for (int part = 0; part < sideParts_[s]; ++part) {
            const int side = add({i, s, part, TaskRef::kSide});
            edge(previousStep[s], side);
            edge(freed, side);
            edge(side, t);
          }
        }
        uint8_t kinds = chainKinds(order_[steps_[s].first], position);
        if (steps_[s].second >= 0) kinds |= chainKinds(order_[steps_[s].second], position);
        for (int k = 0; k < 2; ++k) {
          if ((kinds & (1 << k)) == 0) continue;
          edge(lastDraw[k], t);
          lastDraw[k] = t;
        }
      }
      if (i > 0) edge(outputOf[i - 1], output);
      previousStep = stepTask;
    }
    for (int i = 0; i < std::min(count, kRowsInFlight); ++i) prepareSlot(begin + i);
    const std::function<void(int)> body = [&](int task) {
      if (stopped) return;
      const TaskRef ref = rowTasks_[task];
      const uint32_t row = begin + static_cast<uint32_t>(ref.row);
      RowSlot& slot = slots[row % kRowsInFlight];
      const bool hasNext = row + 1 < rows;
      switch (ref.kind) {
        case TaskRef::kStep:
          if (sideParts_[ref.step] == 0) tick(ref.step);
          renderStep(ref.step, slot);
          if (sideParts_[ref.step] > 0 && hasNext) tick(ref.step);
          return;
        case TaskRef::kSide:
          devices_[order_[steps_[ref.step].first]]->renderSide(ref.part, slot.frames);
          return;
        case TaskRef::kFinishSides: {
          const int p = steps_[ref.step].first;
          const int d = order_[p];
          prepareDevice(p, slot);
          slot.produced[d] = devices_[d]->finishSides(slot.buffer[d], slot.frames, 1.0f);
          if (hasNext) tick(ref.step);
          return;
        }
        case TaskRef::kOutput:
          break;
      }
      mixOutput(slot, block.data());
      const int frames = slot.frames;
      for (int j = 0; j < 2 * frames; ++j) samples[j] = toInt16(block[j], plan[row].volume);
      if (!sink(samples.data(), frames)) stopped = true;
      if (ref.row + kRowsInFlight < count) prepareSlot(row + kRowsInFlight);
    };
    graph_->run(static_cast<int>(rowTasks_.size()), rowWaits_, rowNext_, body);
  }
  return !stopped;
}

}  // namespace lanterns
