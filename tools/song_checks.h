// Values a device leaves undefined, found by running the keep rule over its laid-out stream.
#pragma once

#include <functional>
#include <string>

#include "tools/song_model.h"

namespace lanterns::song {

// Reports each undefined value once per parameter, at the line that set it; returns whether
// the stream passed.
bool checkDeviceStream(const DeviceSource& d, const std::function<void(int line, std::string message)>& error);

}  // namespace lanterns::song
