// Connects the song compiler to the project's GSM encoder and sound bank listing.
#include "tools/song_build_options.h"

#include "host/system_dir.h"

namespace lanterns::song {

CompileOptions projectCompileOptions(const std::string& bankPath) {
  (void)bankPath;
  return CompileOptions{};
}

std::string defaultBankPath() { return std::string(defaultSystemDir()) + "/drivers/gm.dls"; }

}  // namespace lanterns::song
