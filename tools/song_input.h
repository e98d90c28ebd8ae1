// What the kbx commands take as a song: a song image, or a song source compiled in memory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/song_image.h"
#include "tools/song_compiler.h"

namespace lanterns::kbx {

struct SongInput {
  SongImage image;
  bool fromSource = false;
  std::vector<std::string> deviceNames;  // the source's own names, "master" first; empty for an image
  std::vector<song::Section> sections;   // the source's sections; an image carries none
  std::vector<std::string> inputFiles;   // the files a source was made from; an image's own path
};

// Reads `path` as a song image or, for a .toml file or any text that is not an image, as a song
// source compiled with the sound bank at `bankPath` into exactly the bytes "kbx build" writes.
// The compiler's warnings go to stderr. On a fault prints what is wrong on stderr and returns
// nothing; the command then exits with status 2.
std::optional<SongInput> loadSongInput(const std::string& path, const std::string& bankPath);

// A version of a song source saved while it plays: its image, or nothing with the compiler's
// messages in `message` (its warnings too, when it compiles). `files` gets the files it was made
// from, for watching.
std::shared_ptr<const SongImage> compileSourceVersion(const std::string& path, const std::string& bankPath,
                                                      std::vector<std::string>* files, std::string* message);

// Why the file at `path` cannot be a song source, for a command that takes only sources: it is
// a song image, or binary; empty when it may be one (or cannot be read, which the compiler says).
std::string notASourceReason(const std::string& path);

// How a file's first bytes read in a message: printable characters as they are, others as \xNN.
std::string leadingBytesText(const std::vector<uint8_t>& bytes);

}  // namespace lanterns::kbx
