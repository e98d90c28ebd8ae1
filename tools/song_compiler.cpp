// Reads a song source with toml++, lays its patterns out into parameter streams, checks every
// value the devices leave undefined, and writes the image bytes.
#include "tools/song_compiler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "tools/base64.h"
#include "tools/song_columns.h"

namespace lanterns::song {

namespace {

constexpr int kUnset = -1;

struct Cell {
  int byte = kUnset;
  int line = 0;
};

struct Sample {
  int line = 0;
  int slot = 0;
  EncodedSample encoded;
};

struct Bank {
  int line = 0;
  int flags = 0;
  int root = 60;
  uint32_t offset = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
};

struct Device {
  std::string name;
  int line = 0;
  int index = 0;
  int type = 0;
  int channels = 0;
  int firstRow = 0;
  int lastRow = 65535;
  int streamRows = -1;  // -1: from the placements
  int streamRowsLine = 0;
  bool checks = true;
  std::vector<Column> columns;
  std::vector<Cell> params;  // row-0 values by column
  std::vector<Sample> samples;
  Bank bank;
  std::vector<std::vector<Cell>> rows;  // the stream being laid out
};

struct GridRow {
  int line = 0;
  std::vector<std::string> cells;
};

struct Pattern {
  std::string name;
  int line = 0;
  std::string device;
  int deviceLine = 0;
  std::vector<std::string> lanes;
  int lanesLine = 0;
  std::vector<GridRow> rows;
  int length = 0;
};

class Compiler {
 public:
  Compiler(const std::string& text, const std::string& file, const CompileOptions& options)
      : text_(text), file_(file), options_(options) {
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines_.push_back(l);
  }

  CompileResult run();

 private:
  void error(int line, std::string message) { result_.errors.push_back({file_, line, std::move(message)}); }
  static int lineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

  // Typed readers that report a wrong type with the key's line.
  std::optional<int64_t> readInt(const toml::table& t, const char* key, int64_t lo, int64_t hi, const std::string& where);
  std::optional<std::string> readString(const toml::table& t, const char* key, const std::string& where);
  void checkKeys(const toml::table& t, std::initializer_list<const char*> known, const std::string& where);
  std::vector<GridRow> readGrid(const toml::node& node);
  std::optional<int> cellValue(const Column& c, const std::string& text, int line, const std::string& where);

  void readSong(const toml::table& root);
  void readMaster(const toml::table& root);
  void readDevices(const toml::table& root);
  void readDevice(const toml::table& t, int line);
  void readSamples(Device& d, const toml::node& node);
  void readBank(Device& d, const toml::node& node);
  void readPatterns(const toml::table& root);
  void readArrangement(const toml::table& root);
  void readGraph(const toml::table& root);
  void place(const Pattern& p, Device& d, int at, int line);
  void layOut(Device& d);
  void check(const Device& d);
  std::vector<uint8_t> assemble();

  const std::string& text_;
  std::string file_;
  const CompileOptions& options_;
  std::vector<std::string> lines_;
  CompileResult result_;

  int tempo_ = 129, rowsPerBeat_ = 4;
  uint32_t songRows_ = 0;
  uint8_t signature_[4] = {'K', 'B', 'X', 0};
  std::vector<std::array<Cell, 3>> master_;
  std::vector<Device> devices_;  // index 0 stands for the master
  std::map<std::string, int> deviceIndex_;
  std::map<std::string, Pattern> patterns_;
  std::vector<Route> routes_;
  std::vector<int> routeLines_;
  std::vector<int> order_;
  int orderLine_ = 0;
  int orderTail_ = 0;
};

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

bool validName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

std::optional<int64_t> Compiler::readInt(const toml::table& t, const char* key, int64_t lo, int64_t hi,
                                         const std::string& where) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::nullopt;
  std::optional<int64_t> v = n->value_exact<int64_t>();
  if (!v || *v < lo || *v > hi) {
    error(lineOf(*n), where + key + " must be a whole number " + std::to_string(lo) + ".." + std::to_string(hi));
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> Compiler::readString(const toml::table& t, const char* key, const std::string& where) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::nullopt;
  if (!n->is_string()) {
    error(lineOf(*n), where + key + " must be a string in quotes");
    return std::nullopt;
  }
  return n->value<std::string>();
}

void Compiler::checkKeys(const toml::table& t, std::initializer_list<const char*> known, const std::string& where) {
  for (auto&& [key, node] : t) {
    bool ok = false;
    for (const char* k : known) ok = ok || key.str() == k;
    if (!ok) {
      std::string list;
      for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      error(lineOf(node), where + "unknown key " + inQuotes(std::string(key.str())) + " (known: " + list + ")");
    }
  }
}

// Rows of a grid string: one row per non-blank line, cells split by spaces, "|" ignored, ";" a comment.
std::vector<GridRow> Compiler::readGrid(const toml::node& node) {
  std::vector<GridRow> rows;
  const std::string s = node.value<std::string>().value_or("");
  int line = lineOf(node);
  // A multi-line string that opens with a line break starts on the next line.
  const int col = static_cast<int>(node.source().begin.column);
  if (line >= 1 && line <= static_cast<int>(lines_.size())) {
    const std::string& raw = lines_[line - 1];
    const size_t at = static_cast<size_t>(std::max(col - 1, 0));
    if (raw.compare(at, 3, "\"\"\"") == 0 || raw.compare(at, 3, "'''") == 0) {
      if (raw.find_first_not_of(" \t\r", at + 3) == std::string::npos) ++line;
    }
  }
  std::istringstream in(s);
  std::string text;
  for (int i = 0; std::getline(in, text); ++i) {
    const size_t comment = text.find(';');
    if (comment != std::string::npos) text.resize(comment);
    std::istringstream words(text);
    GridRow row;
    row.line = line + i;
    std::string w;
    while (words >> w) {
      if (w != "|") row.cells.push_back(w);
    }
    if (!row.cells.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

bool isEmptyCell(const std::string& s) { return !s.empty() && s.find_first_not_of('.') == std::string::npos; }

std::optional<int> Compiler::cellValue(const Column& c, const std::string& text, int line, const std::string& where) {
  std::string why;
  std::optional<int> v = parseValue(c, text, &why);
  if (!v) {
    error(line, where + why);
    return std::nullopt;
  }
  const bool plainByte = text[0] == '$' || text.find_first_not_of("0123456789") == std::string::npos;
  if (c.unit != Unit::Byte && c.unit != Unit::Note && !plainByte) {
    result_.conversions.push_back(file_ + ":" + std::to_string(line) + ": " + c.name + " " + inQuotes(text) +
                                  " -> byte " + std::to_string(*v) +
                                  (c.unit == Unit::Note || c.unit == Unit::Enum ? "" : " (" + describeByte(c, *v) + ")"));
  }
  return v;
}

void Compiler::readSong(const toml::table& root) {
  const toml::table* song = root["song"].as_table();
  if (song == nullptr) {
    error(0, "the source has no [song] table: give tempo, rows_per_beat and rows");
    return;
  }
  checkKeys(*song, {"tempo", "rows_per_beat", "rows", "signature"}, "[song]: ");
  if (auto v = readInt(*song, "tempo", 1, 255, "[song]: ")) tempo_ = static_cast<int>(*v);
  if (auto v = readInt(*song, "rows_per_beat", 1, 255, "[song]: ")) rowsPerBeat_ = static_cast<int>(*v);
  if (auto v = readInt(*song, "rows", 0, 4294967295LL, "[song]: ")) {
    songRows_ = static_cast<uint32_t>(*v);
  } else if (song->get("rows") == nullptr) {
    error(lineOf(*song), "[song]: rows is missing: give the number of rows the song lasts");
  }
  if (samplesPerRowFor(tempo_, rowsPerBeat_) > kMaxBlockFrames) {
    error(lineOf(*song), "[song]: tempo " + std::to_string(tempo_) + " with " + std::to_string(rowsPerBeat_) +
                             " rows per beat gives rows longer than 88200 frames: tempo x rows_per_beat must be at least 30");
  }
  if (const toml::node* n = song->get("signature")) {
    const toml::array* a = n->as_array();
    bool ok = a != nullptr && a->size() == 4;
    for (size_t i = 0; ok && i < 4; ++i) {
      std::optional<int64_t> b = (*a)[i].value_exact<int64_t>();
      ok = b && *b >= 0 && *b <= 255;
      if (ok) signature_[i] = static_cast<uint8_t>(*b);
    }
    if (!ok) error(lineOf(*n), "[song]: signature must be 4 bytes, such as [75, 66, 88, 0]");
  }
}

void Compiler::readMaster(const toml::table& root) {
  const toml::table* m = root["master"].as_table();
  if (m == nullptr) return;
  checkKeys(*m, {"grid", "length"}, "[master]: ");
  const std::vector<Column> cols = columnsFor(0, 0);
  if (const toml::node* g = m->get("grid")) {
    if (!g->is_string()) {
      error(lineOf(*g), "[master]: grid must be a string of rows: volume rows_per_beat tempo");
    } else {
      int tempo = tempo_, rpb = rowsPerBeat_;
      for (const GridRow& row : readGrid(*g)) {
        std::array<Cell, 3> cells;
        if (row.cells.size() > 3) error(row.line, "[master]: a row has 3 cells (volume rows_per_beat tempo)");
        for (size_t j = 0; j < std::min<size_t>(3, row.cells.size()); ++j) {
          if (isEmptyCell(row.cells[j])) continue;
          if (auto v = cellValue(cols[j], row.cells[j], row.line, "[master]: ")) cells[j] = {*v, row.line};
        }
        for (int j = 1; j < 3; ++j) {
          if (cells[j].byte == 0) error(row.line, "[master]: " + cols[j].name + " 0 is not allowed: use 1..254");
        }
        if (cells[1].byte > 0 && cells[1].byte != 255) rpb = cells[1].byte;
        if (cells[2].byte > 0 && cells[2].byte != 255) tempo = cells[2].byte;
        if (samplesPerRowFor(tempo, rpb) > kMaxBlockFrames) {
          error(row.line, "[master]: tempo " + std::to_string(tempo) + " with " + std::to_string(rpb) +
                              " rows per beat makes rows longer than 88200 frames: tempo x rows_per_beat must be at least 30");
        }
        master_.push_back(cells);
      }
    }
  }
  if (auto v = readInt(*m, "length", 0, 65535, "[master]: ")) {
    if (static_cast<size_t>(*v) < master_.size()) {
      error(lineOf(*m->get("length")), "[master]: length " + std::to_string(*v) + " is shorter than the grid's " +
                                           std::to_string(master_.size()) + " rows");
    }
    master_.resize(std::max<size_t>(master_.size(), static_cast<size_t>(*v)));
  }
  if (master_.size() > 65535) error(lineOf(*m), "[master]: at most 65535 rows");
}

void Compiler::readDevices(const toml::table& root) {
  Device master;
  master.name = "master";
  devices_.push_back(master);
  deviceIndex_["master"] = 0;
  const toml::node* node = root.get("device");
  if (node == nullptr) return;
  const toml::array* list = node->as_array();
  if (list == nullptr || !list->is_array_of_tables()) {
    error(lineOf(*node), "devices are written as [[device]] tables");
    return;
  }
  for (const toml::node& n : *list) readDevice(*n.as_table(), lineOf(n));
  if (devices_.size() > 255) error(0, "the song has " + std::to_string(devices_.size() - 1) + " devices; at most 254");
}

void Compiler::readDevice(const toml::table& t, int line) {
  Device d;
  d.line = line;
  d.index = static_cast<int>(devices_.size());
  std::string where = "device " + std::to_string(d.index) + ": ";
  if (auto name = readString(t, "name", where)) {
    d.name = *name;
    where = "device " + inQuotes(d.name) + ": ";
    if (!validName(d.name)) error(line, where + "a name is letters, digits, '_', '-' and '.' only");
    if (deviceIndex_.count(d.name)) error(line, where + "the name is taken by an earlier device; give each device its own name");
  } else {
    error(line, where + "name is missing: give the device a name such as name = \"bass\"");
  }
  checkKeys(t, {"name", "type", "channels", "active", "active_stored", "stream_rows", "checks", "params", "sample", "bank"},
            where);
  d.type = -1;
  if (const toml::node* n = t.get("type")) {
    std::string typeText = n->is_integer() ? std::to_string(n->value<int64_t>().value_or(-1)) : n->value<std::string>().value_or("");
    d.type = typeFromName(typeText);
    if (d.type <= 0) {
      error(lineOf(*n), where + "type " + inQuotes(typeText) + " is not a device type: use DrumSynth, Clipper, Filter, "
                                "StereoDelay, Distortion, ModDelay, Equalizer, CombReverb, SamplePlayer, PolySynth, "
                                "StereoReverb, GranularSampler or Chorus");
      d.type = -1;
    }
  } else {
    error(line, where + "type is missing: give type = \"PolySynth\" or another device type");
  }
  const bool hasChannels = d.type == 18 || d.type == 20 || d.type == 23;
  d.channels = hasChannels ? 1 : defaultChannelByte(std::max(d.type, 0));
  if (auto v = readInt(t, "channels", 0, hasChannels ? 10 : 255, where)) d.channels = static_cast<int>(*v);
  if (const toml::node* n = t.get("active")) {
    const toml::array* a = n->as_array();
    std::optional<int64_t> from, to;
    if (a != nullptr && a->size() == 2) {
      from = (*a)[0].value_exact<int64_t>();
      to = (*a)[1].value_exact<int64_t>();
    }
    if (n->value<std::string>() == "always") {
    } else if (!from || !to || *from < 0 || *to < *from || *to > 65534) {
      error(lineOf(*n), where + "active must be [first, last], rows counted from 0 with 0 <= first <= last <= 65534, or \"always\"");
    } else {
      d.firstRow = static_cast<int>(*from) + 1;
      d.lastRow = static_cast<int>(*to) + 1;
    }
  }
  if (const toml::node* n = t.get("active_stored")) {
    const toml::array* a = n->as_array();
    std::optional<int64_t> from, to;
    if (a != nullptr && a->size() == 2) {
      from = (*a)[0].value_exact<int64_t>();
      to = (*a)[1].value_exact<int64_t>();
    }
    if (!from || !to || *from < 0 || *to < 0 || *from > 65535 || *to > 65535) {
      error(lineOf(*n), where + "active_stored must be the two stored row numbers [first, last], each 0..65535");
    } else {
      d.firstRow = static_cast<int>(*from);
      d.lastRow = static_cast<int>(*to);
    }
  }
  if (auto v = readInt(t, "stream_rows", 0, 65535, where)) {
    d.streamRows = static_cast<int>(*v);
    d.streamRowsLine = lineOf(*t.get("stream_rows"));
  }
  if (const toml::node* n = t.get("checks")) {
    if (!n->is_boolean()) error(lineOf(*n), where + "checks must be true or false");
    d.checks = n->value<bool>().value_or(true);
  }
  if (d.type > 0) {
    d.columns = columnsFor(d.type, d.channels);
    d.params.assign(d.columns.size(), Cell{});
    if (const toml::node* n = t.get("params")) {
      if (const toml::table* p = n->as_table()) {
        for (auto&& [key, value] : *p) {
          const std::string k(key.str());
          auto it = std::find_if(d.columns.begin(), d.columns.end(), [&](const Column& c) { return c.name == k; });
          if (it == d.columns.end()) {
            std::string list;
            for (const Column& c : d.columns) {
              if (!c.note) list += (list.empty() ? "" : ", ") + c.name;
            }
            error(lineOf(value), where + inQuotes(k) + " is not a parameter of " + typeName(d.type) + " (its parameters: " + list + ")");
            continue;
          }
          if (it->note) {
            error(lineOf(value), where + "notes are played by patterns, not set in params");
            continue;
          }
          std::string text;
          if (value.is_integer()) {
            text = std::to_string(value.value<int64_t>().value_or(-1));
          } else if (value.is_string()) {
            text = value.value<std::string>().value_or("");
          } else {
            error(lineOf(value), where + k + " must be a byte (120) or a value with its unit in quotes (\"2 kHz\")");
            continue;
          }
          if (auto v = cellValue(*it, text, lineOf(value), where)) {
            d.params[it - d.columns.begin()] = {*v, lineOf(value)};
          }
        }
      } else {
        error(lineOf(*n), where + "params must be a table: params = { cutoff = 120 }");
      }
    }
    if (const toml::node* n = t.get("sample")) readSamples(d, *n);
    if (const toml::node* n = t.get("bank")) readBank(d, *n);
    if (d.type == 23 && t.get("bank") == nullptr) {
      error(line, where + "a GranularSampler needs a bank table: bank = { offset = 12345 } or bank = { wave = \"name\" }");
    }
  }
  if (!d.name.empty()) deviceIndex_[d.name] = d.index;
  devices_.push_back(std::move(d));
}

void Compiler::readSamples(Device& d, const toml::node& node) {
  const std::string where = "device " + inQuotes(d.name) + ": ";
  if (d.type != 18) {
    error(lineOf(node), where + "only a SamplePlayer has samples");
    return;
  }
  const toml::array* list = node.as_array();
  if (list == nullptr || !list->is_array_of_tables()) {
    error(lineOf(node), where + "samples are written as [[device.sample]] tables");
    return;
  }
  std::set<int> used;
  for (const toml::node& n : *list) {
    const toml::table& t = *n.as_table();
    Sample s;
    s.line = lineOf(n);
    checkKeys(t, {"slot", "wav", "data", "format", "decoded_size"}, where + "sample: ");
    if (auto v = readInt(t, "slot", 0, 9, where + "sample: ")) {
      s.slot = static_cast<int>(*v);
      if (!used.insert(s.slot).second) error(s.line, where + "slot " + std::to_string(s.slot) + " is stored twice; give each sample its own slot 0..9");
    } else if (t.get("slot") == nullptr) {
      error(s.line, where + "sample: slot is missing: give slot = 0..9");
    }
    s.encoded.format = standardGsmFormat();
    if (auto wav = readString(t, "wav", where + "sample: ")) {
      if (t.get("data") != nullptr) error(s.line, where + "sample: give either wav or data, not both");
      namespace fs = std::filesystem;
      const std::string path = (fs::path(file_).parent_path() / *wav).string();
      std::string why;
      if (!options_.encodeWav) {
        error(lineOf(*t.get("wav")), where + "sample: this build has no GSM encoder for WAV files; give the encoded data instead");
      } else if (!options_.encodeWav(path, &s.encoded, &why)) {
        error(lineOf(*t.get("wav")), where + "sample: " + path + ": " + why);
      }
    } else if (auto data = readString(t, "data", where + "sample: ")) {
      std::optional<std::vector<uint8_t>> bytes = base64Decode(*data);
      if (!bytes) {
        error(lineOf(*t.get("data")), where + "sample: data is not base64 text");
      } else {
        s.encoded.data = std::move(*bytes);
        s.encoded.decodedSize = static_cast<uint32_t>(s.encoded.data.size() / 65 * 640);
      }
    } else {
      error(s.line, where + "sample: give wav = \"file.wav\" or the encoded data = \"base64\"");
    }
    if (auto fmt = readString(t, "format", where + "sample: ")) {
      std::vector<uint8_t> block;
      std::istringstream in(*fmt);
      std::string hex;
      bool ok = true;
      while (in >> hex) {
        char* end = nullptr;
        const long v = std::strtol(hex.c_str(), &end, 16);
        ok = ok && hex.size() <= 2 && *end == 0 && v >= 0 && v <= 255;
        block.push_back(static_cast<uint8_t>(v));
      }
      if (!ok || block.size() != 20) {
        error(lineOf(*t.get("format")), where + "sample: format must be 20 bytes in hex, such as \"31 00 01 00 ...\"");
      } else {
        s.encoded.format = block;
      }
    }
    if (auto v = readInt(t, "decoded_size", 0, 4294967295LL, where + "sample: ")) s.encoded.decodedSize = static_cast<uint32_t>(*v);
    if (s.encoded.data.empty() && (t.get("data") != nullptr)) error(s.line, where + "sample: the data is empty; a stored sample needs at least one byte");
    d.samples.push_back(std::move(s));
  }
  if (d.samples.size() > 10) error(lineOf(node), where + "at most 10 samples");
}

void Compiler::readBank(Device& d, const toml::node& node) {
  const std::string where = "device " + inQuotes(d.name) + ": bank: ";
  if (d.type != 23) {
    error(lineOf(node), where + "only a GranularSampler has a bank table");
    return;
  }
  const toml::table* t = node.as_table();
  if (t == nullptr) {
    error(lineOf(node), where + "bank must be a table");
    return;
  }
  d.bank.line = lineOf(node);
  checkKeys(*t, {"wave", "offset", "loop", "random_reverse", "flags", "root", "loop_start", "loop_end"}, where);
  if (auto v = readInt(*t, "offset", 0, 4294967295LL, where)) d.bank.offset = static_cast<uint32_t>(*v);
  if (auto wave = readString(*t, "wave", where)) {
    std::string why;
    if (t->get("offset") != nullptr) {
      error(lineOf(*t->get("wave")), where + "give either wave or offset, not both");
    } else if (!options_.waveOffset) {
      error(lineOf(*t->get("wave")), where + "this build has no sound bank listing to find " + inQuotes(*wave) + "; give offset = N instead");
    } else if (std::optional<uint32_t> off = options_.waveOffset(*wave, &why)) {
      d.bank.offset = *off;
    } else {
      error(lineOf(*t->get("wave")), where + why);
    }
  } else if (t->get("offset") == nullptr) {
    error(d.bank.line, where + "give the sound with wave = \"name\" or offset = N");
  }
  int mode = 0;
  if (const toml::node* n = t->get("loop")) {
    static const char* kModes[] = {"one_shot", "loop", "back_and_forth", "one_shot_3"};
    std::optional<int64_t> num = n->value_exact<int64_t>();
    std::string text = n->value<std::string>().value_or("");
    mode = -1;
    for (int i = 0; i < 4; ++i) {
      if (text == kModes[i]) mode = i;
    }
    if (num && *num >= 0 && *num <= 3) mode = static_cast<int>(*num);
    if (mode < 0) {
      error(lineOf(*n), where + "loop must be \"one_shot\", \"loop\", \"back_and_forth\" or 0..3");
      mode = 0;
    }
  }
  bool randomReverse = true;
  if (const toml::node* n = t->get("random_reverse")) {
    if (!n->is_boolean()) error(lineOf(*n), where + "random_reverse must be true or false");
    randomReverse = n->value<bool>().value_or(true);
  }
  d.bank.flags = mode | (randomReverse ? 0 : 4);
  if (auto v = readInt(*t, "flags", 0, 255, where)) {
    if (t->get("loop") || t->get("random_reverse")) error(lineOf(*t->get("flags")), where + "give either flags or loop and random_reverse, not both");
    d.bank.flags = static_cast<int>(*v);
  }
  if (auto v = readInt(*t, "root", -128, 127, where)) d.bank.root = static_cast<int>(*v);
  if (auto v = readInt(*t, "loop_start", 0, 4294967295LL, where)) d.bank.loopStart = static_cast<uint32_t>(*v);
  if (auto v = readInt(*t, "loop_end", 0, 4294967295LL, where)) d.bank.loopEnd = static_cast<uint32_t>(*v);
}

std::vector<std::string> wordsOf(const toml::node& n) {
  std::vector<std::string> out;
  if (const toml::array* a = n.as_array()) {
    for (const toml::node& e : *a) out.push_back(e.value<std::string>().value_or(""));
  } else {
    std::istringstream in(n.value<std::string>().value_or(""));
    std::string w;
    while (in >> w) out.push_back(w);
  }
  return out;
}

void Compiler::readPatterns(const toml::table& root) {
  const toml::node* node = root.get("pattern");
  if (node == nullptr) return;
  const toml::table* all = node->as_table();
  if (all == nullptr) {
    error(lineOf(*node), "patterns are written as [pattern.NAME] tables");
    return;
  }
  for (auto&& [key, value] : *all) {
    Pattern p;
    p.name = std::string(key.str());
    p.line = lineOf(value);
    const std::string where = "pattern " + inQuotes(p.name) + ": ";
    const toml::table* t = value.as_table();
    if (t == nullptr) {
      error(p.line, where + "must be a table with device, lanes and grid");
      continue;
    }
    checkKeys(*t, {"device", "lanes", "grid", "length"}, where);
    if (auto dev = readString(*t, "device", where)) {
      p.device = *dev;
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
    p.length = static_cast<int>(p.rows.size());
    if (auto v = readInt(*t, "length", 1, 65535, where)) {
      if (*v < p.length) {
        error(lineOf(*t->get("length")), where + "length " + std::to_string(*v) + " is shorter than the grid's " +
                                             std::to_string(p.length) + " rows");
      }
      p.length = std::max(p.length, static_cast<int>(*v));
    }
    if (p.length == 0) error(p.line, where + "the pattern has no rows: write a grid or a length");
    patterns_[p.name] = std::move(p);
  }
}

void Compiler::place(const Pattern& p, Device& d, int at, int line) {
  const std::string where = "pattern " + inQuotes(p.name) + " on device " + inQuotes(d.name) + ": ";
  std::vector<int> lane;
  for (const std::string& name : p.lanes) {
    auto it = std::find_if(d.columns.begin(), d.columns.end(), [&](const Column& c) { return c.name == name; });
    if (it == d.columns.end()) {
      std::string list;
      for (const Column& c : d.columns) list += (list.empty() ? "" : " ") + c.name;
      error(p.lanesLine, where + inQuotes(name) + " is not a column of " + typeName(d.type) + " with " +
                             std::to_string(d.channels) + " channels (its columns: " + list + ")");
      return;
    }
    lane.push_back(static_cast<int>(it - d.columns.begin()));
  }
  if (static_cast<int64_t>(at) + p.length > 65535) {
    error(line, where + "placed at row " + std::to_string(at) + " it ends past row 65535, the longest stream");
    return;
  }
  if (static_cast<int>(d.rows.size()) < at + p.length) d.rows.resize(at + p.length, std::vector<Cell>(d.columns.size()));
  for (int i = 0; i < static_cast<int>(p.rows.size()); ++i) {
    const GridRow& row = p.rows[i];
    if (row.cells.size() > lane.size()) {
      error(row.line, where + "the row has " + std::to_string(row.cells.size()) + " cells but the pattern has " +
                          std::to_string(lane.size()) + " lanes");
      continue;
    }
    for (size_t j = 0; j < row.cells.size(); ++j) {
      if (isEmptyCell(row.cells[j])) continue;
      const Column& c = d.columns[lane[j]];
      std::optional<int> v = cellValue(c, row.cells[j], row.line, where);
      if (!v) continue;
      Cell& cell = d.rows[at + i][lane[j]];
      if (cell.byte != kUnset && cell.byte != *v) {
        error(row.line, where + c.name + " at row " + std::to_string(at + i) + " is already set to " +
                            (c.note ? (cell.byte == 255 ? std::string("off") : noteName(cell.byte)) : std::to_string(cell.byte)) + " by line " + std::to_string(cell.line) +
                            "; move one of the patterns or remove one value");
        continue;
      }
      cell = {*v, row.line};
    }
  }
}

void Compiler::readArrangement(const toml::table& root) {
  const toml::node* node = root.get("arrangement");
  if (node == nullptr) return;
  const toml::table* t = node->as_table();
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
    if (first.empty() || *end != 0 || at < 0 || at > 65535) {
      error(line, "[arrangement]: a play line starts with the row, 0..65535, such as \"64 x4 bass_a drums_a\"");
      continue;
    }
    std::vector<std::string> names;
    int repeat = 1;
    std::string w;
    while (in >> w) {
      if (w.size() > 1 && w[0] == 'x' && std::isdigit(static_cast<unsigned char>(w[1]))) {
        repeat = std::atoi(w.c_str() + 1);
        if (repeat < 1 || repeat > 65535) error(line, "[arrangement]: repeat " + w + " must be x1 or more");
        continue;
      }
      names.push_back(w);
    }
    for (const std::string& name : names) {
      const size_t atSign = name.find('@');
      const std::string patName = name.substr(0, atSign);
      auto pit = patterns_.find(patName);
      if (pit == patterns_.end()) {
        error(line, "[arrangement]: there is no pattern " + inQuotes(patName) + "; define it as [pattern." + patName + "]");
        continue;
      }
      const Pattern& p = pit->second;
      const std::string devName = atSign == std::string::npos ? p.device : name.substr(atSign + 1);
      auto dit = deviceIndex_.find(devName);
      if (dit == deviceIndex_.end() || dit->second == 0) {
        error(atSign == std::string::npos ? p.deviceLine : line,
              "pattern " + inQuotes(p.name) + ": there is no device " + inQuotes(devName) + " to play it on");
        continue;
      }
      Device& d = devices_[dit->second];
      if (d.type <= 0) continue;
      for (int k = 0; k < repeat; ++k) place(p, d, static_cast<int>(at) + k * p.length, line);
    }
  }
}

void Compiler::readGraph(const toml::table& root) {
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
        std::getline(in, gain);
        gain.erase(0, gain.find_first_not_of(' '));
        if (from.empty() || arrow != "->" || to.empty()) {
          error(line, "[graph]: a route is written \"FROM -> TO\" with an optional gain: \"lead -> delay 200\" or \"lead -> delay -6dB\"");
          continue;
        }
        Route r;
        bool ok = true;
        for (auto [name, slot] : {std::pair{from, &r.source}, std::pair{to, &r.destination}}) {
          auto it = deviceIndex_.find(name);
          if (it == deviceIndex_.end()) {
            error(line, "[graph]: there is no device " + inQuotes(name) + " (route " + inQuotes(from + " -> " + to) + ")");
            ok = false;
          } else {
            *slot = static_cast<uint8_t>(it->second);
          }
        }
        if (ok && r.source == 0) {
          error(line, "[graph]: the master cannot feed a device; routes end at master");
          ok = false;
        }
        int gainByte = 255;
        if (!gain.empty()) {
          Column level;
          level.name = "gain";
          level.unit = Unit::Level;
          std::string why;
          std::optional<int> v = parseValue(level, gain, &why);
          double number = 0;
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
        r.gain = static_cast<uint8_t>(gainByte);
        if (ok) {
          routes_.push_back(r);
          routeLines_.push_back(line);
        }
      }
      if (routes_.size() > 255) error(lineOf(*n), "[graph]: " + std::to_string(routes_.size()) + " routes; at most 255");
    }
  }
  if (const toml::node* n = g->get("order")) {
    orderLine_ = lineOf(*n);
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

void Compiler::layOut(Device& d) {
  const int placed = static_cast<int>(d.rows.size());
  int r = std::max(1, placed);
  if (d.streamRows >= 0) {
    if (d.streamRows < placed) {
      error(d.streamRowsLine, "device " + inQuotes(d.name) + ": stream_rows is " + std::to_string(d.streamRows) +
                                  " but its patterns reach row " + std::to_string(placed - 1));
    }
    r = d.streamRows;
  }
  d.rows.resize(r, std::vector<Cell>(d.columns.size()));
  for (size_t j = 0; j < d.columns.size(); ++j) {
    if (d.params[j].byte == kUnset) continue;
    if (r == 0) {
      error(d.params[j].line, "device " + inQuotes(d.name) + ": a stream of 0 rows sets no parameters");
      break;
    }
    if (d.rows[0][j].byte == kUnset) d.rows[0][j] = d.params[j];
  }
  for (auto& row : d.rows) {
    for (size_t j = 0; j < d.columns.size(); ++j) {
      if (row[j].byte == kUnset) row[j].byte = emptyByte(d.type, d.columns[j]);
    }
  }
}

// Values the devices leave undefined, found by running the keep rule over the stream.
void Compiler::check(const Device& d) {
  const size_t k = d.columns.size();
  std::vector<int> cur(k, 0), lineOfValue(k, d.line);
  std::set<std::string> said;
  auto fail = [&](int column, int row, const std::string& what, const std::string& fix) {
    const std::string key = d.columns[column].name + what;
    if (!said.insert(key).second) return;
    if (said.size() == 1) result_.failedChecks.push_back(d.name);
    error(lineOfValue[column], "device " + inQuotes(d.name) + ": " + d.columns[column].name + " " + what + " at row " +
                                   std::to_string(row) + "; " + fix);
  };
  auto idx = [&](const std::string& name) {
    for (size_t j = 0; j < k; ++j) {
      if (d.columns[j].name == name) return static_cast<int>(j);
    }
    return -1;
  };
  bool noteSeen = false;
  std::set<int> slots;
  for (const Sample& s : d.samples) slots.insert(s.slot);
  for (size_t row = 0; row < d.rows.size(); ++row) {
    const int rowNo = static_cast<int>(row);
    std::vector<int> pending;
    for (size_t j = 0; j < k; ++j) {
      const Cell& c = d.rows[row][j];
      if (d.columns[j].note) {
        if (c.byte != 0) lineOfValue[j] = c.line ? c.line : d.line;
        if (c.byte != 0 && c.byte != 255) pending.push_back(static_cast<int>(j));
        cur[j] = c.byte;
        continue;
      }
      if (!keepsValues(d.type) || c.byte != 255) {
        cur[j] = c.byte;
        if (c.line) lineOfValue[j] = c.line;
      }
    }
    switch (d.type) {
      case 4:
        if (cur[0] > 4) fail(0, rowNo, "is " + std::to_string(cur[0]) + ", which names no filter output", "use 0..4 (bypass, lowpass, highpass, bandpass, notch)");
        break;
      case 5:
        for (int j : {4, 5}) {
          if (cur[j] == 0) fail(j, rowNo, "is 0, a delay of no length", "set it to 1..254 (steps of 340 frames, 7.7 ms)");
        }
        break;
      case 6:
        if (cur[1] == 0) fail(1, rowNo, "is 0, which divides by zero", "set divisor to 1..254");
        break;
      case 8:
        if (cur[2] > 4) fail(2, rowNo, "is " + std::to_string(cur[2]) + ", which names no mix mode", "use 0..4 (replace, add, subtract, reverse_subtract, ring)");
        break;
      case 24: {
        const int v = cur[7];
        if (v > 6) fail(7, rowNo, "is " + std::to_string(v) + ", above the 6 voices the chorus has", "use 0..6 voices");
        if (v >= 1 && v <= 6) {
          const float c = static_cast<float>(cur[2] / 255.0);
          const float t = static_cast<float>((static_cast<double>(c) - (v - 1) / 100.0) * 14112.0);
          if (t < 0) {
            const int need = static_cast<int>(std::ceil((v - 1) * 2.55));
            fail(2, rowNo, "is " + std::to_string(cur[2]) + ", too short for " + std::to_string(v) + " voices",
                 "set base_delay to at least " + std::to_string(need) + " or use fewer voices");
          }
        }
        break;
      }
      case 18:
        for (int j : pending) {
          const int slot = cur[j + 1];
          if (slots.count(slot) == 0) {
            fail(j + 1, rowNo, "plays slot " + std::to_string(slot) + ", which holds no sample",
                 "store a sample in that slot or play another slot");
          }
        }
        break;
      case 20: {
        if (!pending.empty()) noteSeen = true;
        if (!noteSeen) break;
        const int unison = cur[0];
        if (unison == 0 || unison > 32) fail(0, rowNo, "is " + std::to_string(unison) + " while notes play", "set unison to 1..32");
        for (int o = 0; o < 3; ++o) {
          if (cur[1 + 3 * o] > 5) fail(1 + 3 * o, rowNo, "is " + std::to_string(cur[1 + 3 * o]) + ", which names no waveform", "use 0..5 (off, sine, saw, square, noise, triangle)");
        }
        if (cur[11] > 6) fail(11, rowNo, "is " + std::to_string(cur[11]) + ", which names no filter", "use 0..6");
        if (cur[11] >= 1 && cur[11] <= 6 && cur[13] == 0) {
          fail(13, rowNo, "is 0 with filter " + describeByte(d.columns[11], cur[11]) + ", which makes the filter infinite", "set resonance to 1..254 or the filter to off");
        }
        for (const char* rel : {"amp_release", "filter_env_release"}) {
          const int j = idx(rel);
          if (cur[j] == 0) fail(j, rowNo, "is 0 while notes play, which leaves the release undefined", "set it to 1..254 (10 ms steps)");
        }
        for (int j : pending) {
          const int note = cur[j];
          for (int o = 0; o < 3; ++o) {
            if (cur[1 + 3 * o] == 0) continue;  // a silent oscillator's pitch is never heard
            const int kk = 12 * (note >> 4) + (note & 15) + (cur[3 + 3 * o] - 128);
            const int index = 16 * (kk / 12) + (kk % 12);
            if (kk < 0 || index > 254) {
              fail(j, rowNo, "plays " + noteName(note) + ", which oscillator " + std::to_string(o + 1) +
                                 " transposes outside the pitch table",
                   "play a note within the table or change osc" + std::to_string(o + 1) + "_transpose");
            }
          }
        }
        break;
      }
      default:
        break;
    }
  }
}

std::vector<uint8_t> Compiler::assemble() {
  std::vector<uint8_t> b(signature_, signature_ + 4);
  auto put16 = [&](int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const int n = static_cast<int>(devices_.size());
  b.push_back(static_cast<uint8_t>(tempo_));
  b.push_back(static_cast<uint8_t>(rowsPerBeat_));
  put32(songRows_);
  b.push_back(static_cast<uint8_t>(n));
  for (const Device& d : devices_) b.push_back(static_cast<uint8_t>(d.index == 0 ? 0 : d.type));
  for (int d : order_) b.push_back(static_cast<uint8_t>(d));
  b.push_back(static_cast<uint8_t>(orderTail_));
  b.push_back(static_cast<uint8_t>(routes_.size()));
  for (const Route& r : routes_) {
    b.push_back(r.source);
    b.push_back(r.destination);
    b.push_back(r.gain);
  }
  put16(static_cast<int>(master_.size()));
  for (int j = 0; j < 3; ++j) {
    for (const auto& row : master_) b.push_back(static_cast<uint8_t>(row[j].byte == kUnset ? 255 : row[j].byte));
  }
  for (const Device& d : devices_) {
    if (d.index == 0) continue;
    put16(d.firstRow);
    put16(d.lastRow);
    const int r = static_cast<int>(d.rows.size());
    put16(r);
    b.push_back(static_cast<uint8_t>(d.channels));
    if (d.type == 18) {
      b.push_back(static_cast<uint8_t>(d.samples.size()));
      for (const Sample& s : d.samples) {
        b.push_back(static_cast<uint8_t>(s.slot));
        put32(static_cast<uint32_t>(s.encoded.data.size()));
        put32(s.encoded.decodedSize);
        b.insert(b.end(), s.encoded.format.begin(), s.encoded.format.end());
        b.insert(b.end(), s.encoded.data.begin(), s.encoded.data.end());
      }
    } else if (d.type == 23) {
      b.push_back(static_cast<uint8_t>(d.bank.flags));
      b.push_back(static_cast<uint8_t>(static_cast<int8_t>(d.bank.root)));
      put32(d.bank.offset);
      put32(d.bank.loopStart);
      put32(d.bank.loopEnd);
    }
    for (size_t j = 0; j < d.columns.size(); ++j) {
      for (int i = 0; i < r; ++i) b.push_back(static_cast<uint8_t>(d.rows[i][j].byte));
    }
  }
  return b;
}

CompileResult Compiler::run() {
  toml::table root;
  try {
    root = toml::parse(text_, file_);
  } catch (const toml::parse_error& e) {
    error(static_cast<int>(e.source().begin.line), "not valid TOML: " + std::string(e.description()));
    return std::move(result_);
  }
  checkKeys(root, {"song", "master", "device", "pattern", "arrangement", "graph"}, "");
  readSong(root);
  readMaster(root);
  readDevices(root);
  readPatterns(root);
  readGraph(root);
  readArrangement(root);
  for (Device& d : devices_) {
    if (d.index == 0 || d.type <= 0) continue;
    layOut(d);
    if (d.checks) check(d);
  }
  const int n = static_cast<int>(devices_.size());
  for (const Device& d : devices_) result_.deviceNames.push_back(d.name);
  std::vector<int> cycle;
  std::optional<std::vector<int>> sorted = processingOrder(n, routes_, &cycle);
  if (!sorted) {
    std::string names;
    for (int d : cycle) names += inQuotes(devices_[d].name) + " -> ";
    names += inQuotes(devices_[cycle.front()].name);
    int line = 0;
    for (size_t i = 0; i < routes_.size(); ++i) {
      if (routes_[i].source == cycle.back() && routes_[i].destination == cycle.front()) line = routeLines_[i];
    }
    error(line, "[graph]: the routes form a cycle " + names + "; remove one of these routes");
  }
  if (!order_.empty()) {
    std::vector<int> position(n, -1);
    bool ok = static_cast<int>(order_.size()) == n - 1;
    for (size_t k = 0; ok && k < order_.size(); ++k) {
      ok = position[order_[k]] < 0;
      position[order_[k]] = static_cast<int>(k);
    }
    if (!ok) {
      error(orderLine_, "[graph]: order must name every device exactly once, or be left out to follow the routes");
    } else {
      for (size_t i = 0; i < routes_.size(); ++i) {
        const Route& r = routes_[i];
        if (r.destination != 0 && position[r.source] >= position[r.destination]) {
          error(orderLine_, "[graph]: order renders " + inQuotes(devices_[r.destination].name) + " before " +
                                inQuotes(devices_[r.source].name) + ", which feeds it (line " + std::to_string(routeLines_[i]) + ")");
        }
      }
    }
  } else if (sorted) {
    order_ = *sorted;
  }
  std::set<std::string> seen;
  std::vector<std::string> once;
  for (std::string& c : result_.conversions) {
    if (seen.insert(c).second) once.push_back(std::move(c));
  }
  result_.conversions = std::move(once);
  std::stable_sort(result_.errors.begin(), result_.errors.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  result_.errors.erase(std::unique(result_.errors.begin(), result_.errors.end(),
                                   [](const Diagnostic& a, const Diagnostic& b) {
                                     return a.line == b.line && a.message == b.message;
                                   }),
                       result_.errors.end());
  if (!result_.errors.empty()) return std::move(result_);
  std::vector<uint8_t> bytes = assemble();
  ImageError imageError;
  if (!SongImage::parse(bytes, &imageError)) {
    error(0, "the compiled image does not pass the loader's checks (byte " + std::to_string(imageError.offset) +
                 "): " + imageError.message);
    return std::move(result_);
  }
  result_.image = std::move(bytes);
  return std::move(result_);
}

}  // namespace

std::string formatDiagnostic(const Diagnostic& d) {
  if (d.line > 0) return d.file + ":" + std::to_string(d.line) + ": " + d.message;
  return d.file + ": " + d.message;
}

std::vector<uint8_t> standardGsmFormat() {
  // Tag 49, 1 channel, 22050 Hz, 4478 bytes/s, block align 65, 0 bits, 2 extra bytes: 320.
  return {49, 0, 1, 0, 0x22, 0x56, 0, 0, 0x7E, 0x11, 0, 0, 65, 0, 0, 0, 2, 0, 0x40, 0x01};
}

CompileResult compileSong(const std::string& text, const std::string& fileName, const CompileOptions& options) {
  Compiler compiler(text, fileName, options);
  return compiler.run();
}

CompileResult compileSongFile(const std::string& path, const CompileOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    CompileResult r;
    r.errors.push_back({path, 0, "cannot open the file"});
    return r;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().size() > (64u << 20)) {
    CompileResult r;
    r.errors.push_back({path, 0, "larger than any song source can be (64 MB)"});
    return r;
  }
  return compileSong(text.str(), path, options);
}

std::optional<std::vector<int>> processingOrder(int count, const std::vector<Route>& routes, std::vector<int>* cycle) {
  std::vector<int> indegree(count, 0);
  std::vector<std::vector<int>> next(count);
  for (const Route& r : routes) {
    if (r.destination == 0 || r.source >= count || r.destination >= count) continue;
    next[r.source].push_back(r.destination);
    ++indegree[r.destination];
  }
  std::set<int> ready;
  for (int d = 1; d < count; ++d) {
    if (indegree[d] == 0) ready.insert(d);
  }
  std::vector<int> order;
  while (!ready.empty()) {
    const int d = *ready.begin();
    ready.erase(ready.begin());
    order.push_back(d);
    for (int to : next[d]) {
      if (--indegree[to] == 0) ready.insert(to);
    }
  }
  if (static_cast<int>(order.size()) == count - 1) return order;
  // Every device left has a predecessor that is left too: walk back until one repeats.
  if (cycle != nullptr) {
    std::vector<int> prev(count, -1);
    for (const Route& r : routes) {
      if (r.destination != 0 && indegree[r.destination] > 0 && indegree[r.source] > 0 && prev[r.destination] < 0) {
        prev[r.destination] = r.source;
      }
    }
    int start = 1;
    while (start < count && indegree[start] == 0) ++start;
    std::vector<int> seen(count, -1), path;
    int d = start;
    while (seen[d] < 0) {
      seen[d] = static_cast<int>(path.size());
      path.push_back(d);
      d = prev[d];
    }
    cycle->assign(path.begin() + seen[d], path.end());
    std::reverse(cycle->begin(), cycle->end());
    std::rotate(cycle->begin(), std::min_element(cycle->begin(), cycle->end()), cycle->end());
  }
  return std::nullopt;
}

}  // namespace lanterns::song
