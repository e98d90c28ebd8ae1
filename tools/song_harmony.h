// A check of a compiled song's harmony at its section starts: a synthesizer or granular voice
// still holding a note that the next bar's chords do not contain clashes with the new section.
#pragma once

#include <string>
#include <vector>

#include "tools/song_compiler.h"

namespace lanterns::song {

// One line per clash: "section "bridge" (row 640): choir holds G-4, not in the bar's chord tones
// (A# D G)". A bar's chord tones are the notes that devices strike two or more at a time in it;
// a bar with no such chord is not checked. Synthesizer voices with no sustain have died away.
std::vector<std::string> heldNoteClashes(const CompileResult& compiled);

}  // namespace lanterns::song
