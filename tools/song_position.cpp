// Rows from what a composer types: the grid's row numbers, the bars they count, their sections.
#include "tools/song_position.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tools/did_you_mean.h"

namespace lanterns::kbx {

namespace {

// A whole number of at most nine digits, so that every sum below stays far inside 64 bits.
std::optional<int64_t> smallNumber(const std::string& text) {
  // A sign, space or dot fails the digit check, so "+3" or "-3" is no row here and falls through
  // to the bar-and-beat and section forms.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // Cannot fail, since every character was checked to be a digit; nine digits give at most
  // 999999999, which also fits the uint32_t result.
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

std::optional<uint32_t> parseSongPosition(const std::string& text, int rowsPerBeat,
                                          const std::vector<song::Section>& sections, std::string* error) {
  // A rows-per-beat of 0 or less is counted as 1, so bars never collapse onto row 0.
  const int64_t beatRows = std::max(rowsPerBeat, 1);
  // Text that is all digits is always a row, so a section whose name is all digits can only be
  // reached as that row.
  if (const std::optional<int64_t> row = smallNumber(text)) return static_cast<uint32_t>(*row);
  // The first colon splits bar from beat; "33:1:2" leaves "1:2" as the beat, which fails the digit
  // check and is reported.
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const std::optional<int64_t> bar = smallNumber(text.substr(0, colon));
    const std::optional<int64_t> beat = smallNumber(text.substr(colon + 1));
    if (!bar || !beat || *bar < 1 || *beat < 1 || *beat > 4) {
      *error = "\"" + text + "\" is no bar and beat: write BAR:BEAT with the bar from 1 and the beat 1..4, such as 33:1";
      return std::nullopt;
    }
    // Example: "33:1" at 4 rows per beat gives ((33-1)*4 + (1-1))*4 = 512, the row the header
    // names.
    return static_cast<uint32_t>(((*bar - 1) * 4 + (*beat - 1)) * beatRows);
  }
  std::vector<std::string> names;
  for (const song::Section& s : sections) {
    // Names match exactly, case included, and the first section with the name wins.
    if (s.name == text) return s.row;
    names.push_back(s.name);
  }
  // Without sections there is no list to offer, so the message leaves the section form out.
  if (sections.empty()) {
    *error = "\"" + text + "\" is not a row (512) or a bar and beat (33:1), and the song names no sections";
    return std::nullopt;
  }
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  *error = "\"" + text + "\" is not a row (512), a bar and beat (33:1) or a section of the song" +
           didYouMean(text, names) + " (sections: " + list + ")";
  return std::nullopt;
}

bool positionOption(const char* option, const std::string& text, int rowsPerBeat,
                    const std::vector<song::Section>& sections, uint32_t* row) {
  // An empty text means the option was not given: success, and `row` keeps the caller's default.
  if (text.empty()) return true;
  std::string why;
  const std::optional<uint32_t> found = parseSongPosition(text, rowsPerBeat, sections, &why);
  if (!found) {
    std::fprintf(stderr, "kbx: %s: %s\n", option, why.c_str());
    return false;
  }
  *row = *found;
  return true;
}

std::string describeRow(int64_t row, int rowsPerBeat) {
  const int64_t beatRows = std::max(rowsPerBeat, 1);
  // Integer division floors a row inside a beat to that beat: rows 512 to 515 at 4 rows per beat
  // are all beat 128, "bar 33:1".
  const int64_t beats = row / beatRows;
  return "row " + std::to_string(row) + ", bar " + std::to_string(beats / 4 + 1) + ":" + std::to_string(beats % 4 + 1);
}

}  // namespace lanterns::kbx
