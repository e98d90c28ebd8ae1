// Chooses waves from the General MIDI SoundFont and turns them into the project's sound bank.
#pragma once

#include <string>
#include <vector>

#include "tools/dls_bank.h"
#include "tools/sf2_file.h"

namespace lanterns::kbx {

// A wave of the bank: its name in the bank and the SoundFont sample it comes from.
struct BankChoice {
  const char* name;
  const char* sample;
};

// The waves of the project's bank, in bank order (the order fixes every offset).
const std::vector<BankChoice>& bankChoices();

// One SoundFont sample as 16-bit mono at 44100 Hz: the left side of a stereo pair, resampled
// when stored at another rate, loop points scaled with it.
bool convertSample(const Sf2File& sf, int index, BankWave* out, std::string* error);

// Every chosen wave, converted in order.
bool buildBankWaves(const Sf2File& sf, const std::vector<BankChoice>& choices, std::vector<BankWave>* out,
                    std::string* error);

}  // namespace lanterns::kbx
