// A whole song's rows on several threads: rows overlap, each device's row after its own last row.
#include <algorithm>
#include <atomic>

#include "engine/draw_ledger.h"
#include "engine/song_engine.h"

namespace lanterns {

namespace {

// Rows whose tasks one run of the pool holds; the rows of one run overlap, the runs follow one
// another.
constexpr uint32_t kRowsPerRun = 512;
// A device renders its parts side by side only when it has this many: fewer are not worth the
// tasks. Nor on fewer threads than this, where the rows in flight keep every thread busy and the
// parts' tasks would only add their cost.
constexpr int kMinSideParts = 6;
constexpr int kMinSideThreads = 4;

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

int SongEngine::sideGroups(int parts, int threads) {
  return threads >= kMinSideThreads ? std::min(parts, threads) : 0;
}

bool SongEngine::sharesRowBuffers(int threads) { return threads < kMinSideThreads; }

SongEngine::RowBuffers SongEngine::rowBuffers(bool shared) const {
  RowBuffers b;
  b.waits.resize(steps_.size());
  if (!shared) {
    for (int d = 0; d < deviceCount_; ++d) b.bufferOf.push_back(d);
    b.count = deviceCount_;
    return b;
  }
  std::vector<std::vector<int>> readers;
  b.count = shareBuffers(b.bufferOf, &readers);
  for (int d = 0; d < deviceCount_; ++d) {
    if (position_[d] < 0) continue;
    const int to = stepOf_[position_[d]];
    for (const int r : readers[d]) {
      if (position_[r] >= 0 && stepOf_[position_[r]] != to) b.waits[to].push_back(stepOf_[position_[r]]);
    }
  }
  return b;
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

// The generator draws of step s's row `row` (its devices ticked for it), when its devices can tell
// them before rendering; -1 otherwise. A generator fed by others renders only when fed, which is
// known only then.
int64_t SongEngine::drawsAhead(int step, int position, int frames) const {
  int64_t draws = 0;
  for (const int p : {steps_[step].first, steps_[step].second}) {
    if (p < 0) continue;
    const int d = order_[p];
    if ((chainKinds(d, position) & kDrawsGenerator) == 0) continue;
    const int64_t n = activeAlone(d, position) ? devices_[d]->drawsAhead(frames) : -1;
    if (n < 0) return -1;
    draws += n;
  }
  return draws;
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
  const int steps = static_cast<int>(steps_.size());
  // On few threads the rows in flight alone keep every thread busy, and the devices of a row
  // share buffers as on one thread, so that the rows' buffers stay in the cache: a device then
  // also waits for whoever reads its buffer's previous owner.
  const RowBuffers buffers = rowBuffers(sharesRowBuffers(threadCount_));
  std::vector<std::vector<float>> storage(static_cast<size_t>(kRowsInFlight) * buffers.count,
                                         std::vector<float>(floats));
  std::vector<RowSlot> slots(kRowsInFlight);
  for (int k = 0; k < kRowsInFlight; ++k) {
    slots[k].buffer.resize(deviceCount_);
    slots[k].produced.assign(deviceCount_, 0);
    for (int d = 0; d < deviceCount_; ++d) {
      slots[k].buffer[d] = storage[static_cast<size_t>(k) * buffers.count + buffers.bufferOf[d]].data();
    }
  }
  std::vector<float> block(floats);
  std::vector<int16_t> samples(floats);
  std::atomic<bool> stopped{false};
  auto prepareSlot = [&](uint32_t row) {
    RowSlot& slot = slots[row % kRowsInFlight];
    std::fill(slot.produced.begin(), slot.produced.end(), 0);
    slot.position = first + static_cast<int>(row) + 1;
    slot.frames = plan[row].frames;
  };

  // Each step that may draw from the generator draws from one of its own, set from the ledger
  // before it renders; the song's generator takes the ledger's last state at the end.
  std::vector<Lcg> generators(steps);
  std::vector<uint8_t> early(steps, 0);
  for (int s = 0; s < steps; ++s) {
    early[s] = sideParts_[s] > 0;
    for (uint32_t r = 0; r < rows && !early[s]; ++r) {
      early[s] = (stepChainKinds(s, first + static_cast<int>(r) + 1) & kDrawsGenerator) != 0;
    }
    for (const int p : {steps_[s].first, steps_[s].second}) {
      if (early[s] && p >= 0 && devices_[order_[p]]) devices_[order_[p]]->drawFrom(generators[s]);
    }
  }
  struct Restore {
    SongEngine& engine;
    ~Restore() {
      for (auto& device : engine.devices_) {
        if (device) device->drawFrom(engine.dsp_->lcg);
      }
    }
  } restore{*this};

  // A device that renders in parts or draws ticks for its next row as soon as it has rendered a
  // row: the parts then need no tick of their own, and the draws can be counted before the row.
  auto tick = [&](int step) {
    for (const int p : {steps_[step].first, steps_[step].second}) {
      if (p >= 0 && devices_[order_[p]]) devices_[order_[p]]->tick();
    }
  };
  std::vector<int64_t> ahead(steps, -1);  // by step, the draws of its next row when counted
  for (int s = 0; s < steps; ++s) {
    if (!early[s]) continue;
    tick(s);
    ahead[s] = drawsAhead(s, first + 1, plan[0].frames);
  }
  uint32_t seed = dsp_->lcg.seed();
  DrawLedger ledger;
  std::vector<int> stepTask(steps), previousStep(steps);
  std::vector<int> outputOf, entryOf, ledgerTask;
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
    entryOf.assign(static_cast<size_t>(count) * steps, -1);
    ledgerTask.clear();
    std::fill(previousStep.begin(), previousStep.end(), -1);
    int lastNoiseRead = -1;  // the previous task that may read the noise table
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
        for (const int r : buffers.waits[s]) edge(stepTask[r], t);
        edge(t, output);
        const int groups = sideGroups(sideParts_[s], threadCount_);
        if (groups > 0 && splitsAt(s, position)) {
          rowTasks_[t].kind = TaskRef::kFinishSides;
          for (int group = 0; group < groups; ++group) {
            const int side = add({i, s, group, TaskRef::kSide});
            edge(previousStep[s], side);
            edge(freed, side);
            edge(side, t);
          }
        }
        const uint8_t kinds = stepChainKinds(s, position);
        if ((kinds & kDrawsNoiseTable) != 0) {
          edge(lastNoiseRead, t);
          lastNoiseRead = t;
        }
        if ((kinds & kDrawsGenerator) != 0) {
          // The ledger's entry passes the state on once the one before has and this step's draws
          // are known: counted after its tick, else rendered. Either task releases it.
          const int entry = entryOf[static_cast<size_t>(i) * steps + s] = static_cast<int>(ledgerTask.size());
          const int passed = add({i, s, entry, TaskRef::kLedger});
          const int before = ledgerTask.empty() ? -1 : ledgerTask.back();
          edge(before, passed);
          edge(before, t);
          ledgerTask.push_back(passed);
          if (i > 0 || ahead[s] < 0) ++rowWaits_[passed];
        }
      }
      if (i > 0) edge(outputOf[i - 1], output);
      previousStep = stepTask;
    }
    ledger.reset(static_cast<int>(ledgerTask.size()), seed);
    for (int s = 0; s < steps; ++s) {
      const int entry = entryOf[s];
      if (entry >= 0) ledger.setCount(entry, ahead[s]);
    }
    for (int i = 0; i < std::min(count, kRowsInFlight); ++i) prepareSlot(begin + i);
    // After a step's row: its tick for the next row and, for the next row's ledger entry, its
    // count or the word that the render will tell.
    auto nextRow = [&](int step, int row) {
      const uint32_t next = begin + static_cast<uint32_t>(row) + 1;
      if (!early[step] || next >= rows) return;
      tick(step);
      const int64_t draws = drawsAhead(step, first + static_cast<int>(next) + 1, plan[next].frames);
      if (row + 1 == count) {
        ahead[step] = draws;
        return;
      }
      const int entry = entryOf[static_cast<size_t>(row + 1) * steps + step];
      if (entry < 0) return;
      ledger.setCount(entry, draws);
      if (draws >= 0) graph_->release(ledgerTask[entry]);
    };
    const std::function<void(int)> body = [&](int task) {
      const TaskRef ref = rowTasks_[task];
      if (stopped) {
        // What nothing else releases once the rows stop, so that the run still ends.
        const int entry = ref.kind == TaskRef::kStep ? entryOf[static_cast<size_t>(ref.row) * steps + ref.step] : -1;
        if (entry >= 0 && !ledger.counted(entry)) graph_->release(ledgerTask[entry]);
        return;
      }
      const uint32_t row = begin + static_cast<uint32_t>(ref.row);
      RowSlot& slot = slots[row % kRowsInFlight];
      switch (ref.kind) {
        case TaskRef::kStep: {
          if (!early[ref.step]) tick(ref.step);
          const int entry = entryOf[static_cast<size_t>(ref.row) * steps + ref.step];
          if (entry >= 0) generators[ref.step].setSeed(ledger.start(entry));
          renderStep(ref.step, slot);
          if (entry >= 0 && !ledger.counted(entry)) {
            ledger.setEnd(entry, generators[ref.step].seed());
            graph_->release(ledgerTask[entry]);
          }
          nextRow(ref.step, ref.row);
          return;
        }
        case TaskRef::kSide: {
          const int groups = sideGroups(sideParts_[ref.step], threadCount_);
          for (int part = ref.part; part < sideParts_[ref.step]; part += groups) {
            devices_[order_[steps_[ref.step].first]]->renderSide(part, slot.frames);
          }
          return;
        }
        case TaskRef::kFinishSides: {
          const int p = steps_[ref.step].first;
          const int d = order_[p];
          prepareDevice(p, slot);
          slot.produced[d] = devices_[d]->finishSides(slot.buffer[d], slot.frames, 1.0f);
          nextRow(ref.step, ref.row);
          return;
        }
        case TaskRef::kLedger:
          ledger.pass(ref.part);
          return;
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
    seed = ledger.last();
  }
  dsp_->lcg.setSeed(seed);
  return !stopped;
}

}  // namespace lanterns
