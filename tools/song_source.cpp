// Reads the song-wide tables of a song source: [song], [master], patterns, the arrangement and
// the routes; every fault is reported with its line and what to write instead.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/did_you_mean.h"
#include "tools/song_source_compiler.h"

namespace lanterns::song {

// Adds no escaping; used only to set names apart in messages.
std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// A cell of one or more dots is empty; the empty string itself is not an empty cell.
bool isEmptyCell(const std::string& s) { return !s.empty() && s.find_first_not_of('.') == std::string::npos; }

std::optional<int64_t> SourceCompiler::readInt(const toml::table& t, const char* key, int64_t lo, int64_t hi,
                                         const std::string& where) {
  const toml::node* n = t.get(key);
  // A missing key returns nothing and reports nothing, so callers test get(key) themselves when
  // the key is required.
  if (n == nullptr) return std::nullopt;
  // value_exact takes only an integer node, so 3.0 or "3" is reported as not a whole number.
  std::optional<int64_t> v = n->value_exact<int64_t>();
  if (!v || *v < lo || *v > hi) {
    error(lineOf(*n), where + key + " must be a whole number " + std::to_string(lo) + ".." + std::to_string(hi));
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> SourceCompiler::readString(const toml::table& t, const char* key, const std::string& where) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::nullopt;
  if (!n->is_string()) {
    error(lineOf(*n), where + key + " must be a string in quotes");
    return std::nullopt;
  }
  return n->value<std::string>();
}

void SourceCompiler::checkKeys(const toml::table& t, std::initializer_list<const char*> known, const std::string& where) {
  for (auto&& [key, node] : t) {
    bool ok = false;
    // Every unknown key is reported, each with the list of known keys, and reading goes on with
    // the keys that are known.
    for (const char* k : known) ok = ok || key.str() == k;
    if (!ok) {
      std::string list;
      for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      error(lineOf(node), where + "unknown key " + inQuotes(std::string(key.str())) + " (known: " + list + ")");
    }
  }
}

std::vector<GridRow> SourceCompiler::readGrid(const toml::node& node) {
  std::vector<GridRow> rows;
  // Grid rows are numbered from the string node's line, so each row's errors point at its own line
  // in the source.
  const std::string s = node.value<std::string>().value_or("");
  int line = lineOf(node);
  // A multi-line string that opens with a line break starts on the next line.
  const int col = static_cast<int>(node.source().begin.column);
  if (line >= 1 && line <= static_cast<int>(lines_.size())) {
    const std::string& raw = lines_[line - 1];
    // Source columns count from 1; the opening quotes are looked for at that column, and only when
    // nothing but blanks follows them is the first line moved down one.
    const size_t at = static_cast<size_t>(std::max(col - 1, 0));
    if (raw.compare(at, 3, "\"\"\"") == 0 || raw.compare(at, 3, "'''") == 0) {
      if (raw.find_first_not_of(" \t\r", at + 3) == std::string::npos) ++line;
    }
  }
  std::istringstream in(s);
  std::string text;
  for (int i = 0; std::getline(in, text); ++i) {
    // A ';' starts a comment that runs to the end of the line, and it is cut off before the words
    // are split.
    const size_t comment = text.find(';');
    if (comment != std::string::npos) text.resize(comment);
    std::istringstream words(text);
    GridRow row;
    row.line = line + i;
    std::string w;
    while (words >> w) {
      // "|" is only a visual separator and never becomes a cell.
      if (w != "|") row.cells.push_back(w);
    }
    // "~N" alone on a line stands for N empty rows.
    if (row.cells.size() == 1 && row.cells[0].size() > 1 && row.cells[0][0] == '~') {
      char* end = nullptr;
      const long n = std::strtol(row.cells[0].c_str() + 1, &end, 10);
      // N must be 1..65535 and the grid may not pass 65536 rows: after 3 rows, "~65534" would make
      // 65537 and is reported. "~3 x" has two cells, so it is read as an ordinary row.
      if (*end == 0 && n >= 1 && n <= 65535 && rows.size() + n <= 65536) {
        rows.insert(rows.end(), static_cast<size_t>(n), GridRow{row.line, {}});
        continue;
      }
      error(row.line, "\"" + row.cells[0] + "\" is not a run of empty rows: write ~N with N from 1 to 65535");
      continue;
    }
    // Blank and comment-only lines give no row but still advance the line count through `i`.
    if (!row.cells.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<int> SourceCompiler::cellValue(const Column& c, const std::string& text, int line, const std::string& where) {
  std::string why;
  std::optional<int> v = parseValue(c, text, &why);
  if (!v) {
    error(line, where + why);
    return std::nullopt;
  }
  // A bare byte is all digits or begins with '$'; only a value written some other way, in a column
  // that is neither Byte nor Note, gets a conversion note.
  const bool plainByte = text[0] == '$' || text.find_first_not_of("0123456789") == std::string::npos;
  if (c.unit != Unit::Byte && c.unit != Unit::Note && !plainByte) {
    conversions_.emplace_back(line, locate(line) + ": " + c.name + " " + inQuotes(text) + " -> byte " +
                                        std::to_string(*v) +
                                        (c.unit == Unit::Note || c.unit == Unit::Enum ? "" : " (" + describeByte(c, *v) + ")"));
  }
  return v;
}

void SourceCompiler::readSong(const toml::table& root) {
  const toml::table* song = root["song"].as_table();
  if (song == nullptr) {
    // Without [song] the defaults stay (tempo 129, 4 rows per beat, no length).
    error(0, "the source has no [song] table: give tempo, rows_per_beat and rows");
    return;
  }
  checkKeys(*song, {"tempo", "rows_per_beat", "rows", "signature"}, "[song]: ");
  if (auto v = readInt(*song, "tempo", 1, 255, "[song]: ")) tempo_ = static_cast<int>(*v);
  if (auto v = readInt(*song, "rows_per_beat", 1, 255, "[song]: ")) rowsPerBeat_ = static_cast<int>(*v);
  // rows may be 0..4294967295; its line is kept in songRowsLine_. If rows is present but invalid,
  // readInt has reported it, so only a missing key adds an error here.
  if (auto v = readInt(*song, "rows", 0, 4294967295LL, "[song]: ")) {
    songRows_ = static_cast<uint32_t>(*v);
    songRowsLine_ = lineOf(*song->get("rows"));
  } else if (song->get("rows") == nullptr) {
    error(lineOf(*song), "[song]: rows is missing: give the number of rows the song lasts");
  }
  // The check uses tempo and rows per beat after their defaults are applied, so a bad value in
  // either still tests the pair that will be used.
  if (samplesPerRowFor(tempo_, rowsPerBeat_) > kMaxBlockFrames) {
    error(lineOf(*song), "[song]: tempo " + std::to_string(tempo_) + " with " + std::to_string(rowsPerBeat_) +
                             " rows per beat gives rows longer than 88200 frames: tempo x rows_per_beat must be at least 30");
  }
  if (const toml::node* n = song->get("signature")) {
    const toml::array* a = n->as_array();
    // signature must be an array of exactly four integers 0..255; when it is absent the default in
    // signature_ stays.
    bool ok = a != nullptr && a->size() == 4;
    for (size_t i = 0; ok && i < 4; ++i) {
      std::optional<int64_t> b = (*a)[i].value_exact<int64_t>();
      ok = b && *b >= 0 && *b <= 255;
      if (ok) signature_[i] = static_cast<uint8_t>(*b);
    }
    if (!ok) error(lineOf(*n), "[song]: signature must be 4 bytes, such as [75, 66, 88, 0]");
  }
}

void SourceCompiler::readMaster(const toml::table& root) {
  const toml::table* m = root["master"].as_table();
  if (m == nullptr) return;
  checkKeys(*m, {"grid", "length"}, "[master]: ");
  // Device type 0's columns, in the order volume, rows_per_beat and tempo.
  const std::vector<Column> cols = columnsFor(0, 0);
  if (const toml::node* g = m->get("grid")) {
    if (!g->is_string()) {
      error(lineOf(*g), "[master]: grid must be a string of rows: volume rows_per_beat tempo");
    } else {
      // Both values start from [song] and follow each row that changes them, so each row's length
      // check uses the values in force at that row.
      int tempo = tempo_, rpb = rowsPerBeat_;
      for (const GridRow& row : readGrid(*g)) {
        std::array<Cell, 3> cells;
        // A row with too many cells is reported, but its first three cells are still read.
        if (row.cells.size() > 3) error(row.line, "[master]: a row has 3 cells (volume rows_per_beat tempo)");
        for (size_t j = 0; j < std::min<size_t>(3, row.cells.size()); ++j) {
          if (isEmptyCell(row.cells[j])) continue;
          if (auto v = cellValue(cols[j], row.cells[j], row.line, "[master]: ")) cells[j] = {*v, row.line};
        }
        // Only rows_per_beat and tempo reject byte 0; volume 0 is allowed.
        for (int j = 1; j < 3; ++j) {
          if (cells[j].byte == 0) error(row.line, "[master]: " + cols[j].name + " 0 is not allowed: use 1..254");
        }
        if (cells[1].byte > 0 && cells[1].byte != 255) rpb = cells[1].byte;
        // A byte of 255 leaves the running value as it was.
        if (cells[2].byte > 0 && cells[2].byte != 255) tempo = cells[2].byte;
        if (samplesPerRowFor(tempo, rpb) > kMaxBlockFrames) {
          error(row.line, "[master]: tempo " + std::to_string(tempo) + " with " + std::to_string(rpb) +
                              " rows per beat makes rows longer than 88200 frames: tempo x rows_per_beat must be at least 30");
        }
        master_.push_back(cells);
      }
    }
  }
  // length can only pad the grid with default rows; a shorter length is reported and the whole
  // grid is kept.
  if (auto v = readInt(*m, "length", 0, 65535, "[master]: ")) {
    if (static_cast<size_t>(*v) < master_.size()) {
      error(lineOf(*m->get("length")), "[master]: length " + std::to_string(*v) + " is shorter than the grid's " +
                                           std::to_string(master_.size()) + " rows");
    }
    master_.resize(std::max<size_t>(master_.size(), static_cast<size_t>(*v)));
  }
  if (master_.size() > 65535) error(lineOf(*m), "[master]: at most 65535 rows");
}

namespace {

std::vector<std::string> wordsOf(const toml::node& n) {
  std::vector<std::string> out;
  if (const toml::array* a = n.as_array()) {
    // An array gives one word per element, and elements that are not strings become empty words; a
    // string is split on whitespace.
    for (const toml::node& e : *a) out.push_back(e.value<std::string>().value_or(""));
  } else {
    std::istringstream in(n.value<std::string>().value_or(""));
    std::string w;
    while (in >> w) out.push_back(w);
  }
  return out;
}

}  // namespace

void SourceCompiler::readPatterns(const toml::table& root) {
  const toml::node* node = root.get("pattern");
  if (node == nullptr) return;
  const toml::table* all = node->as_table();
  if (all == nullptr) {
    error(lineOf(*node), "patterns are written as [pattern.NAME] tables");
    return;
  }
  for (auto&& [key, value] : *all) {
    PatternSource p;
    p.name = std::string(key.str());
    p.line = lineOf(value);
    const std::string where = "pattern " + inQuotes(p.name) + ": ";
    const toml::table* t = value.as_table();
    if (t == nullptr) {
      error(p.line, where + "must be a table with device, lanes and grid");
      continue;
    }
    // Each pattern is checked and stored under its TOML key, so pattern names are unique.
    checkKeys(*t, {"device", "lanes", "grid", "length"}, where);
    if (auto dev = readString(*t, "device", where)) {
      p.device = *dev;
      // The device key's line is kept so that an unknown device is reported there when the
      // arrangement uses the pattern.
      p.deviceLine = lineOf(*t->get("device"));
    } else if (t->get("device") == nullptr) {
      error(p.line, where + "device is missing: name the device the pattern plays on");
    }
    if (const toml::node* l = t->get("lanes")) {
      p.lanes = wordsOf(*l);
      p.lanesLine = lineOf(*l);
    } else {
      error(p.line, where + "lanes is missing: list the columns of the grid, such as lanes = \"note0 cutoff\"");
    }
    if (const toml::node* g = t->get("grid")) {
      if (!g->is_string()) {
        error(lineOf(*g), where + "grid must be a string");
      } else {
        p.rows = readGrid(*g);
      }
    }
    // length starts at the grid's row count, and an explicit length can only extend it.
    p.length = static_cast<int>(p.rows.size());
    if (auto v = readInt(*t, "length", 1, 65535, where)) {
      if (*v < p.length) {
        error(lineOf(*t->get("length")), where + "length " + std::to_string(*v) + " is shorter than the grid's " +
                                             std::to_string(p.length) + " rows");
      }
      p.length = std::max(p.length, static_cast<int>(*v));
    }
    if (p.length == 0) error(p.line, where + "the pattern has no rows: write a grid or a length");
    // A pattern with errors is still stored, so arrangement lines that name it do not also report
    // "no pattern".
    patterns_[p.name] = std::move(p);
  }
}

void SourceCompiler::readArrangement(const toml::table& root) {
  const toml::node* node = root.get("arrangement");
  if (node == nullptr) return;
  const toml::table* t = node->as_table();
  // If [arrangement] is not a table or has no play array, one error with the form to write is
  // given.
  const toml::array* play = t ? t->get_as<toml::array>("play") : nullptr;
  if (t) checkKeys(*t, {"play"}, "[arrangement]: ");
  if (play == nullptr) {
    error(lineOf(*node), "[arrangement]: write play = [\"ROW [xN] PATTERN[@DEVICE] ...\", ...]");
    return;
  }
  for (const toml::node& e : *play) {
    const int line = lineOf(e);
    std::istringstream in(e.value<std::string>().value_or(""));
    std::string first;
    in >> first;
    char* end = nullptr;
    const long at = std::strtol(first.c_str(), &end, 10);
    // The first word must be a whole number 0..65535; "64x" or "-1" is reported and the whole line
    // is skipped.
    if (first.empty() || *end != 0 || at < 0 || at > 65535) {
      error(line, "[arrangement]: a play line starts with the row, 0..65535, such as \"64 x4 bass_a drums_a\"");
      continue;
    }
    std::vector<std::string> names;
    int repeat = 1;
    std::string w;
    while (in >> w) {
      // A word that starts with 'x' and then a digit counts as a repeat and is never a pattern
      // name; a later xN on the line overrides an earlier one.
      if (w.size() > 1 && w[0] == 'x' && std::isdigit(static_cast<unsigned char>(w[1]))) {
        repeat = std::atoi(w.c_str() + 1);
        if (repeat < 1 || repeat > 65535) error(line, "[arrangement]: repeat " + w + " must be x1 or more");
        continue;
      }
      names.push_back(w);
    }
    // `name` is copied on each pass because the transposition suffix is cut off it.
    for (std::string name : names) {
      // "PATTERN[@DEVICE][:+N]": a transposition of N semitones applies to the note lanes.
      int transpose = 0;
      const size_t colon = name.find(':');
      if (colon != std::string::npos) {
        char* end = nullptr;
        // Example: "bass_a@lead:+12" gives transpose 12 and leaves "bass_a@lead"; ":-5" gives -5,
        // and ":" alone or ":+200" is reported.
        const long n = std::strtol(name.c_str() + colon + 1, &end, 10);
        if (colon + 1 == name.size() || *end != 0 || n < -127 || n > 127) {
          error(line, "[arrangement]: " + inQuotes(name) + ": write a transposition as :+N or :-N semitones");
          continue;
        }
        transpose = static_cast<int>(n);
        name.resize(colon);
      }
      // "@DEVICE" overrides the pattern's own device; without '@' the whole name is the pattern.
      const size_t atSign = name.find('@');
      const std::string patName = name.substr(0, atSign);
      auto pit = patterns_.find(patName);
      if (pit == patterns_.end()) {
        std::vector<std::string> names;
        for (const auto& entry : patterns_) names.push_back(entry.first);
        const std::string near = nearestName(patName, names);
        error(line, "[arrangement]: there is no pattern " + inQuotes(patName) +
                        (near.empty() ? "; define it as [pattern." + patName + "]" : "; did you mean " + inQuotes(near) + "?"));
        continue;
      }
      const PatternSource& p = pit->second;
      const std::string devName = atSign == std::string::npos ? p.device : name.substr(atSign + 1);
      auto dit = deviceIndex_.find(devName);
      // Index 0 is the master, so a pattern cannot be played on it.
      if (dit == deviceIndex_.end() || dit->second == 0) {
        // When the device comes from the pattern, the error points at the pattern's device line;
        // when it comes from "@", it points at the play line.
        error(atSign == std::string::npos ? p.deviceLine : line,
              "pattern " + inQuotes(p.name) + ": there is no device " + inQuotes(devName) + " to play it on" +
                  didYouMean(devName, deviceNames()));
        continue;
      }
      DeviceSource& d = devices_[dit->second];
      // A device whose type is not above 0 gets no placement and no error here.
      if (d.type <= 0) continue;
      // A placement is recorded once for the name, whatever the repeat, and its index is passed to
      // each repeat's place call.
      placements_.push_back({p.name, p.length, static_cast<int>(at), line});
      // Repeats are laid end to end, one pattern length apart: at 64 with length 16 and x4 they
      // start at 64, 80, 96 and 112. The first failed place ends the repeats.
      for (int k = 0; k < repeat; ++k) {
        if (!place(p, d, static_cast<int>(at) + k * p.length, line, transpose, static_cast<int>(placements_.size()) - 1)) break;
      }
    }
  }
}

void SourceCompiler::readGraph(const toml::table& root) {
  const toml::table* g = root["graph"].as_table();
  if (g == nullptr) return;
  checkKeys(*g, {"routes", "order", "order_tail"}, "[graph]: ");
  if (const toml::node* n = g->get("routes")) {
    const toml::array* a = n->as_array();
    if (a == nullptr) {
      error(lineOf(*n), "[graph]: routes must be a list of \"FROM -> TO [GAIN]\"");
    } else {
      for (const toml::node& e : *a) {
        const int line = lineOf(e);
        std::istringstream in(e.value<std::string>().value_or(""));
        std::string from, arrow, to, gain;
        in >> from >> arrow >> to;
        // Everything after TO, with leading spaces removed, is the gain text.
        std::getline(in, gain);
        gain.erase(0, gain.find_first_not_of(' '));
        if (from.empty() || arrow != "->" || to.empty()) {
          error(line, "[graph]: a route is written \"FROM -> TO\" with an optional gain: \"lead -> delay 200\" or \"lead -> delay -6dB\"");
          continue;
        }
        Route r;
        bool ok = true;
        // Both names are looked up, so both can be reported; a destination of 0 (the master) is
        // allowed.
        for (auto [name, slot] : {std::pair{from, &r.source}, std::pair{to, &r.destination}}) {
          auto it = deviceIndex_.find(name);
          if (it == deviceIndex_.end()) {
            error(line, "[graph]: there is no device " + inQuotes(name) + " (route " + inQuotes(from + " -> " + to) + ")" +
                            didYouMean(name, deviceNames()));
            ok = false;
          } else {
            *slot = static_cast<uint8_t>(it->second);
          }
        }
        // Only checked when both names were found, so source 0 really is the master.
        if (ok && r.source == 0) {
          error(line, "[graph]: the master cannot feed a device; routes end at master");
          ok = false;
        }
        // With no gain text the route carries the full byte 255.
        int gainByte = 255;
        if (!gain.empty()) {
          Column level;
          level.name = "gain";
          level.unit = Unit::Level;
          std::string why;
          std::optional<int> v = parseValue(level, gain, &why);
          double number = 0;
          // Percent and dB are converted here and replace parseValue's result: "-6dB" is 10^(-0.3)
          // = 0.501, which gives byte 128; "50%" gives lround(127.5) = 128. Values above 100% or 0
          // dB, such as "+3dB", are refused.
          if (!gain.empty() && (gain.back() == '%' || gain.find("dB") != std::string::npos)) {
            number = std::strtod(gain.c_str(), nullptr);
            const double lin = gain.back() == '%' ? number / 100.0 : std::pow(10.0, number / 20.0);
            v = lin >= 0 && lin <= 1.0 + 1e-9 ? std::optional<int>(static_cast<int>(std::lround(lin * 255.0))) : std::nullopt;
            why = "the gain must lie between 0% (-inf dB) and 100% (0 dB)";
          }
          if (!v) {
            error(line, "[graph]: route " + inQuotes(from + " -> " + to) + ": " + why + "; write a byte 0..255, a percentage or dB");
            ok = false;
          } else {
            gainByte = *v;
          }
        }
        // A route with a fault is built but never stored, so it has no effect.
        r.gain = static_cast<uint8_t>(gainByte);
        if (ok) {
          routes_.push_back(r);
          // routeLines_ runs in step with routes_: entry i is route i's source line.
          routeLines_.push_back(line);
        }
      }
      // The count is checked after every route is read, so the error comes once at the routes key.
      if (routes_.size() > 255) error(lineOf(*n), "[graph]: " + std::to_string(routes_.size()) + " routes; at most 255");
    }
  }
  if (const toml::node* n = g->get("order")) {
    orderLine_ = lineOf(*n);
    // Unknown names and the master are reported and left out; the rest are kept in the order
    // written.
    for (const std::string& name : wordsOf(*n)) {
      auto it = deviceIndex_.find(name);
      if (it == deviceIndex_.end() || it->second == 0) {
        error(orderLine_, "[graph]: order names " + inQuotes(name) + ", which is not a device");
      } else {
        order_.push_back(it->second);
      }
    }
  }
  if (auto v = readInt(*g, "order_tail", 0, 255, "[graph]: ")) orderTail_ = static_cast<int>(*v);
}

}  // namespace lanterns::song
