// Solo and mute as the compiler applies them: route gains set to 0 before the image is written.
#include "tools/song_source_compiler.h"

namespace lanterns::song {

// Solo keeps the named devices and everything their sound reaches; the routes out of any other
// device carry nothing. The streams stay as they are, so the kept parts sound exactly as in the mix.
void SourceCompiler::applySoloAndMute() {
  const auto indexOf = [this](const std::string& name, const char* option) -> int {
    auto it = deviceIndex_.find(name);
    if (it != deviceIndex_.end() && it->second != 0) return it->second;
    error(0, std::string(option) + ": there is no device " + inQuotes(name) + " in the song");
    return -1;
  };
  const size_t n = devices_.size();
  if (!options_.solo.empty()) {
    std::vector<bool> kept(n, false);
    for (const std::string& name : options_.solo) {
      if (const int i = indexOf(name, "--solo"); i > 0) kept[i] = true;
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const Route& r : routes_) {
        if (kept[r.source] && !kept[r.destination]) grew = kept[r.destination] = true;
      }
    }
    for (Route& r : routes_) {
      if (!kept[r.source]) r.gain = 0;
    }
  }
  for (const std::string& name : options_.mute) {
    const int i = indexOf(name, "--mute");
    for (Route& r : routes_) {
      if (r.source == i) r.gain = 0;
    }
  }
}

}  // namespace lanterns::song
