// Bringing an engine to a later row exactly: the rows before it rendered whole, and not heard.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/song_engine.h"

namespace lanterns::kbx {

// Renders the engine's rows from its position up to (not including) `row`, each as one block as
// the WAV renderer does, so that its state there is the one a whole render has. `scratch` takes
// the thrown-away samples (it grows to the longest row once). Stops early, returning false, when
// `cancelled` says so between rows.
bool prerollEngine(SongEngine& engine, uint32_t row, std::vector<float>& scratch,
                   const std::function<bool()>& cancelled = {});

}  // namespace lanterns::kbx
