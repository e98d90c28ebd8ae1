// Compiling a song source (TOML with tracker-style pattern grids) into a song image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/song_image.h"

namespace lanterns::song {

struct Diagnostic {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string message;
};
// "file:line: message" (or "file: message").
std::string formatDiagnostic(const Diagnostic& d);
// "file:line: warning: message": something that compiles but is likely not what was meant.
std::string formatWarning(const Diagnostic& d);

// One stored sample of a sample player, as the image holds it.
struct EncodedSample {
  uint32_t decodedSize = 0;
  std::vector<uint8_t> format;  // the 20-byte format block
  std::vector<uint8_t> data;    // compressed bytes
};

// A wave of the sound bank, as its listing gives it.
struct WaveInfo {
  uint32_t offset = 0;  // what a granular sampler's header stores
  uint32_t samples = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  int rootKey = 60;
};

struct CompileOptions {
  // Encodes a WAV file into a stored sample; null while this build has no encoder.
  std::function<bool(const std::string& path, EncodedSample* out, std::string* error)> encodeWav;
  // A named wave of the sound bank; null while this build has no bank listing.
  std::function<std::optional<WaveInfo>(const std::string& name, std::string* error)> findWave;
  // For listening to parts of a mix: with `solo`, only these devices and the effects their sound
  // passes through are heard; every route out of a device in `mute` is silenced. Device names.
  std::vector<std::string> solo;
  std::vector<std::string> mute;
};

// A named part of the song's form ("intro", "drop", "climax"), from the source's [[section]]
// tables. Sections live in the source only: the image does not carry them.
struct Section {
  std::string name;
  uint32_t row = 0;  // where it begins
  int line = 0;      // of the source that names it
};

struct CompileResult {
  std::vector<uint8_t> image;            // empty when there are errors
  std::vector<Diagnostic> errors;        // every fault found, in source order
  std::vector<Diagnostic> warnings;      // likely mistakes that still compile, in source order
  std::vector<std::string> conversions;  // "file:line: cutoff "2kHz" -> byte 120 (1.99 kHz)"
  std::vector<std::string> deviceNames;  // by device index; "master" first
  std::vector<std::string> failedChecks; // devices with values they leave undefined
  std::vector<Section> sections;         // in the order of their rows
  // Every file the song was made from: the source, its includes and its samples' WAV files.
  std::vector<std::string> inputFiles;
};

// Compiles source text; `fileName` names it in messages and anchors relative WAV paths.
CompileResult compileSong(const std::string& text, const std::string& fileName, const CompileOptions& options);
CompileResult compileSongFile(const std::string& path, const CompileOptions& options);

// The sections of a compiled source, one per line: "intro  row 0  bar 1"; with `json`, the array
// [{"name": ..., "row": ...}, ...]. Bars count four beats of the song's first rows per beat.
std::string formatSections(const std::vector<Section>& sections, int rowsPerBeat, bool json);

// The processing order of devices 1 .. count - 1: a topological sort of the routes (device 0 is
// the master and is left out), taking the lowest ready index first. On a cycle returns nothing
// and fills `cycle` with the indices of one cycle, in route direction.
std::optional<std::vector<int>> processingOrder(int count, const std::vector<Route>& routes, std::vector<int>* cycle);

// The standard GSM 6.10 format block of the song's samples (mono, 22050 Hz, 320 samples per block).
std::vector<uint8_t> standardGsmFormat();

}  // namespace lanterns::song
