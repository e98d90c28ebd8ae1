// kbx render of a song source with parts of its mix silenced: --solo, --mute and --stems.
#pragma once

#include <string>
#include <vector>

namespace lanterns::kbx {

struct MixRenderArgs {
  std::string source;
  std::string output;   // the WAV, when not rendering stems
  std::string stemsDir; // one WAV per device feeding the master's final chain
  std::string systemDir;
  std::vector<std::string> solo, mute;
  int threads = 0;
};

// Compiles the source with the routes of the silenced devices at 0 and renders it; with stems,
// once per device that feeds the final chain, the other feeders muted. Returns the exit status.
int renderMix(const MixRenderArgs& args);

}  // namespace lanterns::kbx
