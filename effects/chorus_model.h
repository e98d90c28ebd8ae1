// The chorus in its plain form: one sample at a time, every line on its own sine.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/chorus.h"

namespace lanterns {

// What the Chorus device must give bit for bit, whatever it shares between lines and however many
// frames its runs take at once. On no render path: the device's tests hold it to this.
class ChorusModel {
 public:
  ChorusModel();
  // Runs `frames` interleaved stereo frames of `buffer` in place with the eight column bytes `p`.
  void render(const uint8_t* p, float* buffer, int frames);

 private:
  static constexpr int kLines = 2 * Chorus::kMaxVoices;
  std::vector<float> line_[kLines];
  int write_[kLines] = {};
  double phase_[kLines] = {};
};

}  // namespace lanterns
