// The one pseudo-random generator every random consumer draws from, in a fixed order.
#pragma once

#include <cstdint>

namespace lanterns {

class Lcg {
 public:
  // 0..32767: bits 16 to 30 of the new seed.
  int next() {
    seed_ = seed_ * 214013u + 2531011u;
    return static_cast<int>((seed_ >> 16) & 0x7FFF);
  }
  // 0..1 with both ends reachable.
  float unitDraw() { return static_cast<float>(next() / 32767.0); }
  // -1..1 with both ends reachable.
  float signedDraw() { return static_cast<float>(next() / 16383.5 - 1.0); }

  uint32_t seed() const { return seed_; }
  void setSeed(uint32_t seed) { seed_ = seed; }

  // The state after `n` more draws, by composing the step with itself (n in log2 n squarings), so
  // that a consumer whose draws are counted ahead can hand its successor the state it will leave.
  void skip(uint64_t n) {
    uint32_t multiplier = 214013u;
    uint32_t increment = 2531011u;
    while (n != 0) {
      if ((n & 1) != 0) seed_ = seed_ * multiplier + increment;
      increment = increment * (multiplier + 1u);
      multiplier = multiplier * multiplier;
      n >>= 1;
    }
  }

 private:
  uint32_t seed_ = 1;
};

}  // namespace lanterns
