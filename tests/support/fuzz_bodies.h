// What each fuzz target does with one input; the regression tests replay saved inputs through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lanterns::test {

// Reads the bytes as a song image; when they pass, loads the song and renders a few thousand
// frames in small blocks across several rows, converting them to 16-bit samples.
void fuzzImageOnce(const uint8_t* data, size_t size);

// Opens the bytes as a SoundFont and converts every sample header it lists (at most 16).
void fuzzSf2Once(const uint8_t* data, size_t size);

// The first four bytes are an offset; the rest is a sound bank file read there as one sample.
void fuzzSoundBankOnce(const uint8_t* data, size_t size);

// Lists the bytes as a DLS bank, as `kbx bank --list` does.
void fuzzDlsListingOnce(const uint8_t* data, size_t size);

// Reads the bytes as a WAV file and encodes it as a sample slot, as `kbx gsm-encode` does.
void fuzzGsmWavOnce(const uint8_t* data, size_t size);

// Compiles the bytes as a song source (every WAV file is one short fixed sound, every bank wave
// one fixed wave); an image it writes must pass the image reader, and is rendered as above.
void fuzzSongOnce(const uint8_t* data, size_t size);

// The body of target `kind` ("image", "sf2", ...), or nullptr.
using FuzzBody = void (*)(const uint8_t* data, size_t size);
FuzzBody fuzzBody(const std::string& kind);

}  // namespace lanterns::test
