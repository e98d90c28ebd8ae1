// The run order: two devices of a type that renders faster in pairs run together.
#include <vector>

#include "engine/device.h"
#include "engine/device_types.h"
#include "engine/song_engine.h"

namespace lanterns {

// Devices run in processing order, except that a device that can pair waits, while other devices
// are ready, for a partner to become ready too. What fixes the bytes stays as processing order
// has it:
// - each device mixes its inputs in the order of its input list, and every route's source
//   still runs before its destination (the image reader takes only routes whose source comes
//   first in processing order);
// - generators, which draw from the song's generator, keep their order among themselves;
// - only devices that pair bit for bit say that they do, and no generator does.
void SongEngine::planSteps() {
  const int tasks = static_cast<int>(order_.size());
  std::vector<std::vector<int>> after(tasks);  // by position: the positions that wait for it
  std::vector<int> waits(tasks, 0);
  auto edge = [&](int first, int then) {
    after[first].push_back(then);
    ++waits[then];
  };
  for (const Route& r : routes_) {
    if (r.destination == 0) continue;
    const int from = position_[r.source];
    const int to = position_[r.destination];
    if (from >= 0 && from < to) edge(from, to);
  }
  int lastGenerator = -1;
  for (int p = 0; p < tasks; ++p) {
    if (!isGeneratorType(types_[order_[p]])) continue;
    if (lastGenerator >= 0) edge(lastGenerator, p);
    lastGenerator = p;
  }
  auto pairs = [&](int p) {
    const Device* device = devices_[order_[p]].get();
    return pairDevices_ && device != nullptr && device->pairsWith(*device);
  };
  auto together = [&](int p, int q) {
    return types_[order_[p]] == types_[order_[q]] && devices_[order_[p]]->pairsWith(*devices_[order_[q]]);
  };

  steps_.clear();
  std::vector<uint8_t> ready(tasks, 0);
  for (int p = 0; p < tasks; ++p) ready[p] = waits[p] == 0;
  auto finish = [&](int p) {
    ready[p] = 0;
    for (const int q : after[p]) {
      if (--waits[q] == 0) ready[q] = 1;
    }
  };
  for (size_t run = 0; run < static_cast<size_t>(tasks);) {
    int alone = -1;  // the first ready device that does not pair
    int first = -1;  // the first ready device that pairs, and its partner
    int second = -1;
    for (int p = 0; p < tasks && second < 0; ++p) {
      if (!ready[p]) continue;
      if (!pairs(p)) {
        if (alone < 0) alone = p;
        continue;
      }
      for (int q = p + 1; q < tasks && second < 0; ++q) {
        if (ready[q] && pairs(q) && together(p, q)) {
          first = p;
          second = q;
        }
      }
      if (first < 0 && alone < 0) first = p;
    }
    if (second >= 0) {
      steps_.push_back({first, second});
      finish(first);
      finish(second);
      run += 2;
      continue;
    }
    const int p = alone >= 0 ? alone : first;
    steps_.push_back({p, -1});
    finish(p);
    ++run;
  }
}

int SongEngine::pairedSteps() const {
  int pairs = 0;
  for (const Step& step : steps_) pairs += step.second >= 0;
  return pairs;
}

void SongEngine::renderStep(int s, RowSlot& slot) {
  const Step& step = steps_[s];
  if (step.second < 0) {
    renderDevice(step.first, slot);
    return;
  }
  const int a = order_[step.first];
  const int b = order_[step.second];
  const bool aRenders = prepareDevice(step.first, slot);
  const bool bRenders = prepareDevice(step.second, slot);
  float* aBuffer = slot.buffer[a];
  float* bBuffer = slot.buffer[b];
  if (aRenders && bRenders) {
    devices_[a]->renderPair(*devices_[b], aBuffer, bBuffer, slot.frames);
    slot.produced[a] = slot.produced[b] = 1;
    return;
  }
  slot.produced[a] = aRenders && devices_[a]->render(aBuffer, slot.frames, 1.0f);
  slot.produced[b] = bRenders && devices_[b]->render(bBuffer, slot.frames, 1.0f);
}

}  // namespace lanterns
