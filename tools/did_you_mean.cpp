// Edit distance with transpositions, over names of a few dozen letters.
#include "tools/did_you_mean.h"

#include <algorithm>
#include <cctype>

namespace lanterns {

namespace {

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// d[i][j] is the cost of turning the first i letters of a into the first j of b, where each
// insertion, deletion, substitution or swap of neighbours costs 1. Example: "teh" to "the" costs
// 1.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbouring letters that appear swapped count as one edit, not two substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string nearestName(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string w = lower(word);
  std::string best;
  // Only a distance strictly below this start is accepted, so up to max(1, ceil(len/3)) edits
  // pass. A 7-letter word starts at 4 and allows 3 edits.
  size_t bestDistance = std::max<size_t>(1, (w.size() + 2) / 3) + 1;
  for (const std::string& c : candidates) {
    const size_t d = distance(w, lower(c));
    // Strictly less, so on a tie the earlier candidate is kept.
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string best = nearestName(word, candidates);
  // An empty result means no candidate was near enough, and then nothing is added to the message.
  return best.empty() ? std::string() : "; did you mean \"" + best + "\"?";
}

}  // namespace lanterns
