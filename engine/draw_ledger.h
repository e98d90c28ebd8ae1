// The generator's state along the drawing steps of a run of rows, passed from step to step.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/lcg.h"

namespace lanterns {

// Entries are the drawing steps in the order one thread renders them. An entry starts where the
// one before it left: an entry whose draws were counted before it rendered leaves the state that
// many draws on, found by jumping ahead, so the next may start before it has rendered; any other
// leaves the state its render left.
class DrawLedger {
 public:
  void reset(int entries, uint32_t seed) {
    start_.assign(static_cast<size_t>(entries) + 1, 0);
    count_.assign(static_cast<size_t>(entries), -1);
    end_.assign(static_cast<size_t>(entries), 0);
    start_[0] = seed;
  }
  uint32_t start(int entry) const { return start_[entry]; }
  void setCount(int entry, int64_t draws) { count_[entry] = draws; }
  bool counted(int entry) const { return count_[entry] >= 0; }
  void setEnd(int entry, uint32_t seed) { end_[entry] = seed; }
  // Once the entry's start is known and, uncounted, it has rendered: where the next one starts.
  void pass(int entry) {
    if (!counted(entry)) {
      start_[entry + 1] = end_[entry];
      return;
    }
    Lcg lcg;
    lcg.setSeed(start_[entry]);
    lcg.skip(static_cast<uint64_t>(count_[entry]));
    start_[entry + 1] = lcg.seed();
  }
  // After every entry has passed: the state the run leaves.
  uint32_t last() const { return start_.back(); }

 private:
  std::vector<uint32_t> start_;
  std::vector<int64_t> count_;
  std::vector<uint32_t> end_;
};

}  // namespace lanterns
