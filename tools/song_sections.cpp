// Reads a source's [[section]] tables, the named parts of its form, and writes them out for people
// and for programs.
#include <algorithm>
#include <cstdio>
#include <set>

#include "tools/song_source_compiler.h"

namespace lanterns::song {

void SourceCompiler::readSections(const toml::table& root) {
  const toml::node* node = root.get("section");
  // A source with no [[section]] has no sections, and that is no fault.
  if (node == nullptr) return;
  const toml::array* list = node->as_array();
  if (list == nullptr) {
    error(lineOf(*node), "section must be a list of tables: write each as [[section]] with name and row (or bar)");
    return;
  }
  // Uses rowsPerBeat_ and songRows_ as they stand, so [song] has to be read before this for its
  // values to count here.
  const int rowsPerBar = 4 * rowsPerBeat_;
  std::set<std::string> names;
  for (const toml::node& item : *list) {
    const toml::table* t = item.as_table();
    if (t == nullptr) {
      error(lineOf(item), "each section must be a table with name and row (or bar)");
      continue;
    }
    const int line = lineOf(item);
    const std::string where = "[[section]]: ";
    checkKeys(*t, {"name", "row", "bar"}, where);
    const std::optional<std::string> name = readString(*t, "name", where);
    const std::optional<int64_t> row = readInt(*t, "row", 0, 4294967295LL, where);
    // The highest bar is chosen so that (bar - 1) * rowsPerBar still fits 32 bits: at 16 rows per
    // bar the limit is 268435456, whose first row is 4294967280.
    const std::optional<int64_t> bar = readInt(*t, "bar", 1, 4294967295LL / rowsPerBar + 1, where);
    if (!name || name->empty()) {
      // When name has the wrong type readString has already reported it, so a second error comes
      // only when name is missing or empty.
      if (t->get("name") == nullptr || name) error(line, where + "give the section a name, as name = \"drop\"");
      continue;
    }
    // Exactly one of row and bar must be given; the message says which mistake was made.
    if (t->contains("row") == t->contains("bar")) {
      error(line, where + inQuotes(*name) + " needs either row (from 0) or bar (from 1), not " +
                      (t->contains("row") ? "both" : "neither"));
      continue;
    }
    // The key that was given failed its range or type check and readInt has reported it, so the
    // section is dropped without a second error.
    if (!row && !bar) continue;
    const uint32_t at = row ? static_cast<uint32_t>(*row) : static_cast<uint32_t>((*bar - 1) * rowsPerBar);
    // songRows_ of 0 means no length is known (rows = 0 or missing), and then no section is out of
    // range.
    if (songRows_ > 0 && at >= songRows_) {
      error(line, where + inQuotes(*name) + " begins at row " + std::to_string(at) + ", past the song's last row " +
                      std::to_string(songRows_ - 1));
      continue;
    }
    // Names are recorded only after the range check, so an out-of-range section does not block a
    // later one that reuses its name.
    if (!names.insert(*name).second) {
      error(line, where + "a section named " + inQuotes(*name) + " is already given; name each section once");
      continue;
    }
    // A second section on a row already taken is reported but still kept, so the list shows both;
    // the earlier line is given in its own file's numbering.
    for (const Section& s : result_.sections) {
      if (s.row == at) {
        error(line, where + inQuotes(*name) + " begins at row " + std::to_string(at) + ", as " + inQuotes(s.name) +
                        " does (line " + std::to_string(s.line - fileOf(s.line).offset) + ")");
      }
    }
    result_.sections.push_back({*name, at, line});
    // Example: bar = 33 at 16 rows per bar gives the note "section "drop" -> row 512 (bar 33)".
    conversions_.emplace_back(line, locate(line) + ": section " + inQuotes(*name) + " -> row " + std::to_string(at) +
                                        " (bar " + std::to_string(at / rowsPerBar + 1) + ")");
  }
  // The sort is stable, so sections that share a row (already reported) stay in source order.
  std::stable_sort(result_.sections.begin(), result_.sections.end(),
                   [](const Section& a, const Section& b) { return a.row < b.row; });
}

namespace {

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string formatSections(const std::vector<Section>& sections, int rowsPerBeat, bool json) {
  std::string out;
  // JSON output is an array of {"name", "row"} objects in the order given, with no bar numbers.
  if (json) {
    out = "[";
    for (size_t i = 0; i < sections.size(); ++i) {
      out += (i ? ", " : "") + std::string("{\"name\": ") + jsonString(sections[i].name) +
             ", \"row\": " + std::to_string(sections[i].row) + "}";
    }
    return out + "]";
  }
  size_t width = 0;
  // Names are padded to the longest one so that the row and bar columns line up.
  for (const Section& s : sections) width = std::max(width, s.name.size());
  const uint32_t rowsPerBar = 4 * static_cast<uint32_t>(std::max(rowsPerBeat, 1));
  for (const Section& s : sections) {
    char line[64];
    // Example: row 512 at 4 rows per beat prints "  row 512    bar 33"; %-6u left-aligns the row
    // in six columns.
    std::snprintf(line, sizeof line, "  row %-6u bar %u\n", s.row, s.row / rowsPerBar + 1);
    out += "  " + s.name + std::string(width - s.name.size(), ' ') + line;
  }
  return out;
}

}  // namespace lanterns::song
