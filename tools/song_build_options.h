// What the song compiler uses from the rest of the project: the GSM encoder and the sound bank.
#pragma once

#include <string>

#include "tools/song_compiler.h"

namespace lanterns::song {

// Options for building songs of this project: WAV samples go through the project's GSM
// encoder, wave names are looked up in the sound bank at `bankPath` (read when first needed).
CompileOptions projectCompileOptions(const std::string& bankPath);

// The bank the granular sampler plays: drivers/gm.dls under the build's system folder.
std::string defaultBankPath();

}  // namespace lanterns::song
