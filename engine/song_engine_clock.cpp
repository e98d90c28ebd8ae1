// The timed one-thread render that the scaling model in bench/ measures its tasks with.
#include <ctime>

#include "engine/device_types.h"
#include "engine/song_engine.h"

namespace lanterns {

// Reads the calling thread's own CPU time, so work on other threads is not counted; whole seconds
// plus nanoseconds become one double, e.g. 2 s and 500000000 ns give 2.5.
double SongEngine::threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A non-null clock also sets up the side parts of each step that may split, at the current buffer
// size, because timedSteps renders such steps part by part; passing null only detaches the clock.
void SongEngine::setTaskClock(TaskClock* clock) {
  clock_ = clock;
  if (clock_ != nullptr) reserveSides(static_cast<int>(bufferFrames_));
}

// Steps list device indices (processing positions mapped through order_), the first device before
// its partner; reuse holds the waits of the shared-buffer layout.
SongEngine::Plan SongEngine::plan() const {
  Plan plan;
  for (const Step& step : steps_) {
    std::vector<int> devices = {order_[step.first]};
    if (step.second >= 0) devices.push_back(order_[step.second]);
    plan.devices.push_back(devices);
  }
  plan.next = staticNext_;
  plan.reuse = rowBuffers(true).waits;
  return plan;
}

// A generator renders on its own only inside its inclusive row range, e.g. first 4 and last 9:
// position 9 renders, 10 does not. Always-active types render at any position.
bool SongEngine::activeAlone(int device, int position) const {
  const int t = types_[device];
  return (isGeneratorType(t) && firstRow_[device] <= position && position <= lastRow_[device]) || isAlwaysActiveType(t);
}

uint8_t SongEngine::stepChainKinds(int step, int position) const {
  uint8_t kinds = chainKinds(order_[steps_[step].first], position);
  if (steps_[step].second >= 0) kinds |= chainKinds(order_[steps_[step].second], position);
  return kinds;
}

uint8_t SongEngine::chainKinds(int device, int position) const {
  const Device* d = devices_[device].get();
  // A generator outside its rows renders only when something feeds it.
  if (d == nullptr || (isGeneratorType(types_[device]) && !activeAlone(device, position) && inputs_[device].empty())) {
    return 0;
  }
  // A device that cannot draw after this tick belongs to no sequence; otherwise it is in exactly
  // one, the noise table's or the generator's.
  if (!d->mayDrawAfterTick(position - 1)) return 0;
  return d->drawsFromNoiseTable() ? kDrawsNoiseTable : kDrawsGenerator;
}

// Each device's tick time is added to the step that renders it, so a pair's two ticks share one
// entry; devices with no processing position are skipped.
void SongEngine::timedAdvanceRow() {
  const int steps = static_cast<int>(steps_.size());
  clock_->tick.assign(steps, 0.0);
  for (int d = 1; d < deviceCount_; ++d) {
    if (!devices_[d] || position_[d] < 0) continue;
    const double start = threadSeconds();
    devices_[d]->tick();
    clock_->tick[stepOf_[position_[d]]] += threadSeconds() - start;
  }
  const double start = threadSeconds();
  applyMasterRow();
  ++songPosition_;
  clock_->master = threadSeconds() - start;
}

void SongEngine::timedSteps() {
  const int steps = static_cast<int>(steps_.size());
  clock_->step.assign(steps, 0.0);
  clock_->draws.assign(steps, 0);
  clock_->chain.assign(steps, 0);
  clock_->counted.assign(steps, 0);
  clock_->side.resize(steps);
  for (int s = 0; s < steps; ++s) {
    for (const int p : {steps_[s].first, steps_[s].second}) {
      const Device* device = p >= 0 ? devices_[order_[p]].get() : nullptr;
      if (device == nullptr) continue;
      const uint8_t kind = device->drawsFromNoiseTable() ? kDrawsNoiseTable : kDrawsGenerator;
      if (device->drawsWhileRendering()) clock_->draws[s] |= kind;
    }
    clock_->chain[s] = stepChainKinds(s, songPosition_);
    clock_->side[s].clear();
    // A split step is timed part by part, and its step time covers only the input mix and the
    // combining of its parts.
    if (splitsAt(s, songPosition_)) {
      // As rows in flight render it: the parts, then their mix.
      const int d = order_[steps_[s].first];
      for (int part = 0; part < sideParts_[s]; ++part) {
        const double start = threadSeconds();
        devices_[d]->renderSide(part, block_.frames);
        clock_->side[s].push_back(threadSeconds() - start);
      }
      const double start = threadSeconds();
      prepareDevice(steps_[s].first, block_);
      block_.produced[d] = devices_[d]->finishSides(block_.buffer[d], block_.frames, 1.0f);
      clock_->step[s] = threadSeconds() - start;
      continue;
    }
    // A step whose draws were counted ahead must leave the generator where the count says.
    const int64_t ahead =
        (clock_->chain[s] & kDrawsGenerator) != 0 ? drawsAhead(s, songPosition_, block_.frames) : -1;
    // A copy of the generator is advanced by the counted draws. If the render leaves the real
    // generator elsewhere, the count was wrong and miscounted grows.
    Lcg expected = dsp_->lcg;
    if (ahead >= 0) {
      clock_->counted[s] = 1;
      expected.skip(static_cast<uint64_t>(ahead));
    }
    const double start = threadSeconds();
    renderStep(s, block_);
    clock_->step[s] = threadSeconds() - start;
    if (ahead >= 0 && expected.seed() != dsp_->lcg.seed()) ++clock_->miscounted;
  }
}

}  // namespace lanterns
