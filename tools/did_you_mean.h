// The nearest of a list of names to a misspelt one, for "did you mean" in messages.
#pragma once

#include <string>
#include <vector>

namespace lanterns {

// The candidate closest to `word` (case ignored) when it is near enough to be a slip of the
// fingers: at most a third of the word's letters differ. Empty otherwise.
std::string nearestName(const std::string& word, const std::vector<std::string>& candidates);

// "; did you mean "NAME"?" for the nearest candidate, or empty.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace lanterns
