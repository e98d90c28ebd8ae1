// Turning a song image back into a song source that compiles to the same bytes.
#pragma once

#include <string>
#include <vector>

#include "engine/song_image.h"

namespace lanterns::song {

// The source text of `image`; `origin` names the image in the opening comment.
std::string decompileSong(const SongImage& image, const std::string& origin);

// The names the decompiler gives devices: "master", then type and index ("polysynth3").
std::vector<std::string> decompiledDeviceNames(const SongImage& image);

// The device graph in Graphviz dot: devices by index, type and name; routes with their gains.
std::string graphDot(const SongImage& image, const std::vector<std::string>& names);

}  // namespace lanterns::song
