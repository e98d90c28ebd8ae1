// Song source text made safe for the TOML reader before it parses it.
#pragma once

#include <optional>
#include <string>

namespace lanterns::song {

// The TOML reader misbehaves (undefined behaviour, not an error) on some characters beyond
// ASCII where it tests for whitespace: in keys, after a line-ending backslash, between tokens.
// Returns the same document with every such character inside a string written as a \uXXXX
// escape (a '...' string holding one becomes the equal "..." string); outside strings and
// comments any character beyond ASCII is refused (TOML allows none there), with its line.
std::optional<std::string> readerSafeText(const std::string& text, int* line, std::string* message);

}  // namespace lanterns::song
