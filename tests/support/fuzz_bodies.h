// What each fuzz target does with one input; the regression tests replay saved inputs through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanterns::test {

// Reads the bytes as a song image; when they pass, loads the song and renders a few thousand
// frames in small blocks across several rows, converting them to 16-bit samples.
void fuzzImageOnce(const uint8_t* data, size_t size);

}  // namespace lanterns::test
