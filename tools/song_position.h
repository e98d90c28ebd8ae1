// Places in a song as a composer names them: a row, a bar and beat, or a section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/song_compiler.h"

namespace lanterns::kbx {

// "512" (a row), "33:1" (bar 33, beat 1: bars of four beats of `rowsPerBeat` rows, both counted
// from 1), or a section's name. On a fault returns nothing and sets `error` to one line that says
// what the text may be.
std::optional<uint32_t> parseSongPosition(const std::string& text, int rowsPerBeat,
                                          const std::vector<song::Section>& sections, std::string* error);

// The row an option such as --from names: false (with "kbx: OPTION: why" on stderr) when `text`
// names none; `row` is left alone when `text` is empty.
bool positionOption(const char* option, const std::string& text, int rowsPerBeat,
                    const std::vector<song::Section>& sections, uint32_t* row);

// "row 512, bar 33:1" for the position line and notes.
std::string describeRow(int64_t row, int rowsPerBeat);

}  // namespace lanterns::kbx
