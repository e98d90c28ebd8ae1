// The 60-character bar drawn while the song renders into its WAV file.
#pragma once

#include <cstdint>
#include <string>

namespace lanterns {

class RenderBar {
 public:
  static constexpr int kCells = 60;

  // The text to write once `done` of `total` rows are written: the empty bar for done = 0 (the
  // cursor is left on its first dot), then at most one star per row.
  std::string advance(uint32_t done, uint32_t total);
  int stars() const { return stars_; }

 private:
  int stars_ = 0;
};

}  // namespace lanterns
