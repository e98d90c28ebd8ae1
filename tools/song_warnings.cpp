// Warnings about songs that compile but play something else than their author likely meant:
// devices nobody hears, a master that receives nothing, patterns that run past the song's end.
#include <algorithm>

#include "tools/song_source_compiler.h"

namespace lanterns::song {

void SourceCompiler::warnAboutRoutes() {
  const int n = static_cast<int>(devices_.size());
  if (n <= 1 || songRows_ == 0) return;
  if (std::none_of(routes_.begin(), routes_.end(), [](const Route& r) { return r.destination == 0; })) {
    warn(0, "no route ends at the master, so the song renders as silence; add a route such as \"" + devices_[1].name +
                " -> master\" under [graph]");
    return;
  }
  // Walk the routes backwards from the master: whatever is not reached is never heard.
  std::vector<bool> heard(n, false);
  heard[0] = true;
  for (bool grew = true; grew;) {
    grew = false;
    for (const Route& r : routes_) {
      if (r.source < n && r.destination < n && heard[r.destination] && !heard[r.source]) {
        heard[r.source] = true;
        grew = true;
      }
    }
  }
  for (const DeviceSource& d : devices_) {
    if (d.index == 0 || heard[d.index] || d.type <= 0) continue;
    const bool feeds = std::any_of(routes_.begin(), routes_.end(), [&](const Route& r) { return r.source == d.index; });
    warn(d.line, "device " + inQuotes(d.name) + " has no path to the master, so it is never heard; " +
                     (feeds ? "none of the devices it feeds reaches the master" : "route it, such as \"" + d.name + " -> master\""));
  }
}

void SourceCompiler::warnAboutLength() {
  if (songRows_ == 0 || placedEnd_ <= 0 || static_cast<uint32_t>(placedEnd_) <= songRows_) return;
  warn(songRowsLine_, "the song lasts " + std::to_string(songRows_) + " rows, but the arrangement plays up to row " +
                          std::to_string(placedEnd_ - 1) + " (line " + std::to_string(placedEndLine_) +
                          "); what lies after row " + std::to_string(songRows_ - 1) + " is never heard: set rows = " +
                          std::to_string(placedEnd_) + " or more to play it");
}

}  // namespace lanterns::song
