// Stars follow rows done x 60 / rows, one at most per row, so a short song leaves dots behind.
#include "host/render_bar.h"

namespace lanterns {

std::string RenderBar::advance(uint32_t done, uint32_t total) {
  if (done == 0) {
    return " Rendering WAV [" + std::string(kCells, '.') + "]\r Rendering WAV [";
  }
  if (total == 0) return "";
  const int target = static_cast<int>(uint64_t{done} * kCells / total);
  if (target <= stars_) return "";
  stars_ = target;
  return "*";
}

}  // namespace lanterns
