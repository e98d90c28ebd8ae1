// Writes a song image as a source: row-0 values become named parameters, the rest of each
// stream becomes 64-row patterns (identical ones shared), and everything the image stores
// beyond what the source would derive is written out so that the bytes come back the same.
#include "tools/song_decompiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "tools/base64.h"
#include "tools/song_columns.h"
#include "tools/song_compiler.h"

namespace lanterns::song {

namespace {

// Streams are cut into 64-row blocks, each a pattern candidate. Runs of 8 or more empty rows are
// written as one "~N" line.
constexpr int kBlockRows = 64;
constexpr int kEmptyRun = 8;

// Reads a little-endian 32-bit value, the same layout the compiler's put32 writes.
uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lowercase hex pairs joined by spaces: bytes 49 and 0 give "31 00".
std::string hexBytes(const uint8_t* p, size_t n) {
  std::string out;
  char text[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%02x", p[i]);
    if (i > 0) out += ' ';
    out += text;
  }
  return out;
}

// Pads with spaces on the right up to `width`; a longer string is returned unchanged.
std::string pad(const std::string& s, size_t width) { return s + std::string(width > s.size() ? width - s.size() : 0, ' '); }

// A device's stream as row-major bytes, with the chunk's prefix (bank or header) found.
struct Stream {
  int rows = 0;
  int columns = 0;
  const uint8_t* data = nullptr;  // column-major
  // The byte of a cell sits at column * rows + row, matching the column-by-column order the
  // compiler writes.
  int at(int row, int column) const { return data[static_cast<size_t>(column) * rows + row]; }
};

// Writes one image as source text. Device sections go to out_, pattern tables to patterns_, which
// are placed after every device, and plays_ gathers the pattern names by start row for the
// arrangement. One Writer serves one run.
class Writer {
 public:
  Writer(const SongImage& img, std::vector<std::string> names) : img_(img), names_(std::move(names)) {}
  std::string run(const std::string& origin, const std::vector<std::string>& unchecked);

 private:
  void song();
  void master();
  void device(int i, bool unchecked);
  void graph();

  const SongImage& img_;
  std::vector<std::string> names_;
  std::ostringstream out_;
  std::ostringstream patterns_;
  std::map<int, std::vector<std::string>> plays_;
};

void Writer::song() {
  const std::vector<uint8_t>& b = img_.bytes();
  out_ << "[song]\n";
  out_ << "tempo = " << img_.tempo() << "\n";
  out_ << "rows_per_beat = " << img_.rowsPerBeat() << "\n";
  out_ << "rows = " << img_.songRows() << "\n";
  // The four signature bytes are written out only when they differ from the bytes this comparison
  // expects.
  if (!(b[0] == 'K' && b[1] == 'B' && b[2] == 'X' && b[3] == 0)) {
    out_ << "signature = [" << int(b[0]) << ", " << int(b[1]) << ", " << int(b[2]) << ", " << int(b[3]) << "]\n";
  }
  out_ << "\n";
}

void Writer::master() {
  // With no master rows there is no [master] table. A cell of 255 is written as ".", which the
  // compiler turns back into 255.
  const int m = img_.masterRows();
  if (m == 0) return;
  out_ << "[master]\ngrid = \"\"\"\n; volume rows_per_beat tempo\n";
  for (int row = 0; row < m; ++row) {
    for (int j = 0; j < 3; ++j) {
      const int v = img_.masterByte(j, row);
      const std::string cell = v == 255 ? "." : std::to_string(v);
      // The first two cells are padded to the header's column widths so that the grid lines up
      // under it.
      out_ << (j ? " " : "") << (j < 2 ? pad(cell, j == 0 ? 6 : 13) : cell);
    }
    out_ << "\n";
  }
  out_ << "\"\"\"\n\n";
}

std::string cellText(const Column& c, int byte) {
  if (c.note) return byte == 255 ? "off" : noteName(byte);
  return std::to_string(byte);
}

// Writes a device's header, its prefix (samples or bank), row-0 parameters and its stream cut into
// patterns. Shared pattern bodies are appended only once.
void Writer::device(int i, bool unchecked) {
  const ChunkInfo& ci = img_.chunk(i);
  const DeviceChunk chunk = img_.deviceChunk(i);
  const int type = ci.type;
  const std::string& name = names_[i];
  out_ << "[[device]]\nname = \"" << name << "\"\ntype = \"" << typeName(type) << "\"\n";
  // Types 18, 20 and 23 always write channels; other types write it only when it differs from the
  // default.
  const bool hasChannels = type == 18 || type == 20 || type == 23;
  if (hasChannels || ci.channels != defaultChannelByte(type)) out_ << "channels = " << ci.channels << "\n";
  // 0..65535 writes nothing. A stored range from row 1 up is written zero-based: stored 5..20
  // gives active = [4, 19]. Any other pair is written raw.
  if (ci.firstRow == 0 && ci.lastRow == 65535) {
  } else if (ci.firstRow >= 1 && ci.lastRow >= ci.firstRow) {
    out_ << "active = [" << ci.firstRow - 1 << ", " << ci.lastRow - 1 << "]  # stored as " << ci.firstRow << ".."
         << ci.lastRow << "\n";
  } else {
    out_ << "active_stored = [" << ci.firstRow << ", " << ci.lastRow << "]\n";
  }
  if (unchecked) out_ << "checks = false  # the stream holds values the device leaves undefined\n";

  // The prefix before the stream.
  const uint8_t* p = chunk.payload;
  std::ostringstream extra;
  if (type == 18) {
    // Each sample takes 29 + size bytes. The format block is written only when it differs from the
    // standard one. decoded_size is written only when it differs from size / 65 * 640: 650 bytes
    // give 6400.
    const int count = *p++;
    for (int s = 0; s < count; ++s) {
      const int slot = p[0];
      const uint32_t size = u32At(p + 1);
      const uint32_t decoded = u32At(p + 5);
      extra << "[[device.sample]]\nslot = " << slot << "\n";
      const std::vector<uint8_t> standard = standardGsmFormat();
      if (!std::equal(standard.begin(), standard.end(), p + 9)) extra << "format = \"" << hexBytes(p + 9, 20) << "\"\n";
      if (decoded != size / 65 * 640) extra << "decoded_size = " << decoded << "\n";
      extra << "data = \"" << base64Encode(std::vector<uint8_t>(p + 29, p + 29 + size)) << "\"\n";
      p += 29 + size;
    }
  } else if (type == 23) {
    static const char* kModes[] = {"one_shot", "loop", "back_and_forth", "one_shot_3"};
    extra << "[device.bank]\noffset = " << u32At(p + 2) << "\n";
    // Flags with bits above the low three are written raw. Otherwise bits 0-1 give the loop mode
    // and random_reverse is true when bit 2 is clear.
    if ((p[0] & ~7) != 0) {
      extra << "flags = " << int(p[0]) << "\n";
    } else {
      extra << "loop = \"" << kModes[p[0] & 3] << "\"\nrandom_reverse = " << ((p[0] & 4) ? "false" : "true") << "\n";
    }
    extra << "root = " << int(static_cast<int8_t>(p[1])) << "\n";
    extra << "loop_start = " << u32At(p + 6) << "\nloop_end = " << u32At(p + 10) << "\n";
    p += 14;
  }
  const std::vector<Column> cols = columnsFor(type, ci.channels);
  Stream st{ci.rows, static_cast<int>(cols.size()), p};
  const int k = st.columns;

  // Row 0 of every keep-rule column becomes a parameter.
  std::vector<bool> isParam(k, false);
  std::ostringstream params;
  // For keep-rule types, each non-note column whose row-0 byte is not 255 becomes a named
  // parameter, commented with its unit text.
  if (keepsValues(type) && st.rows > 0) {
    for (int j = 0; j < k; ++j) {
      if (cols[j].note || st.at(0, j) == 255) continue;
      isParam[j] = true;
      const std::string text = cols[j].name + " = " + std::to_string(st.at(0, j));
      const std::string what = describeByte(cols[j], st.at(0, j));
      params << (what.empty() ? text : pad(text, 28) + "# " + what) << "\n";
    }
  }
  // A row-0 cell written as a parameter counts as empty, so it does not appear again in a pattern.
  auto empty = [&](int row, int j) { return (row == 0 && isParam[j]) || st.at(row, j) == emptyByte(type, cols[j]); };

  int reach = 0;
  std::map<std::string, std::string> known;  // pattern body -> name
  int count = 0;
  // A block with no used column writes no pattern. Rows after the last used one are left out, and
  // the stream length covers them.
  for (int start = 0; start < st.rows; start += kBlockRows) {
    const int end = std::min(st.rows, start + kBlockRows);
    std::vector<int> lanes;
    int last = -1;
    for (int j = 0; j < k; ++j) {
      bool used = false;
      for (int row = start; row < end; ++row) {
        if (!empty(row, j)) {
          used = true;
          last = std::max(last, row);
        }
      }
      if (used) lanes.push_back(j);
    }
    if (lanes.empty()) continue;
    std::vector<size_t> width(lanes.size());
    for (size_t l = 0; l < lanes.size(); ++l) {
      // The first lane also has room for the "; " before the header names.
      width[l] = cols[lanes[l]].name.size() + (l == 0 ? 2 : 0);
      for (int row = start; row <= last; ++row) width[l] = std::max(width[l], cellText(cols[lanes[l]], st.at(row, lanes[l])).size());
    }
    std::ostringstream body;
    body << "lanes = \"";
    for (size_t l = 0; l < lanes.size(); ++l) body << (l ? " " : "") << cols[lanes[l]].name;
    body << "\"\ngrid = \"\"\"\n; ";
    for (size_t l = 0; l < lanes.size(); ++l) {
      body << (l + 1 < lanes.size() ? pad(cols[lanes[l]].name, width[l] + 1 - (l == 0 ? 2 : 0)) : cols[lanes[l]].name);
    }
    body << "\n";
    auto rowEmpty = [&](int row) {
      for (int j : lanes) {
        if (!empty(row, j)) return false;
      }
      return true;
    };
    for (int row = start; row <= last; ++row) {
      // Long stretches of empty rows are written as one "~N" line.
      int run = 0;
      while (row + run <= last && rowEmpty(row + run)) ++run;
      if (run >= kEmptyRun) {
        body << "~" << run << "\n";
        row += run - 1;
        continue;
      }
      std::string line;
      for (size_t l = 0; l < lanes.size(); ++l) {
        const int j = lanes[l];
        const std::string cell = empty(row, j) ? (cols[j].note ? "..." : ".") : cellText(cols[j], st.at(row, j));
        line += l + 1 < lanes.size() ? pad(cell, width[l] + 1) : cell;
      }
      body << line << "\n";
    }
    body << "\"\"\"\n";
    // An identical body reuses the existing name. New names are the device name plus a per-device
    // count: "synth3_1", "synth3_2".
    std::string& patName = known[body.str()];
    if (patName.empty()) {
      patName = name + "_" + std::to_string(++count);
      patterns_ << "[pattern." << patName << "]\ndevice = \"" << name << "\"\n" << body.str() << "\n";
    }
    // The key is the start row, so each arrangement line lists every device's pattern starting
    // there.
    plays_[start].push_back(patName);
    reach = last + 1;
  }
  // stream_rows is written only when the length differs from what the compiler derives, max(1,
  // reach): 200 rows with content ending at row 149 give stream_rows = 200.
  if (st.rows != std::max(1, reach)) out_ << "stream_rows = " << st.rows << "\n";
  if (!params.str().empty()) out_ << "\n[device.params]\n" << params.str();
  if (!extra.str().empty()) out_ << "\n" << extra.str();
  out_ << "\n";
}

// Routes are always written. The order is written only when it differs from processingOrder's, and
// the tail byte only when it is not 0.
void Writer::graph() {
  out_ << "[graph]\nroutes = [\n";
  for (const Route& r : img_.routes()) {
    out_ << "  \"" << names_[r.source] << " -> " << names_[r.destination] << " " << int(r.gain) << "\",\n";
  }
  out_ << "]\n";
  const int n = img_.deviceCount();
  std::vector<int> cycle;
  std::optional<std::vector<int>> sorted = processingOrder(n, img_.routes(), &cycle);
  bool same = sorted.has_value();
  for (int k = 0; same && k + 1 < n; ++k) same = (*sorted)[k] == img_.order(k);
  if (!same) {
    out_ << "order = [";
    for (int k = 0; k + 1 < n; ++k) out_ << (k ? ", " : "") << "\"" << names_[img_.order(k)] << "\"";
    out_ << "]\n";
  }
  // The order tail sits after the type bytes and the n - 1 order bytes, at 11 + 2n - 1.
  const int tail = img_.bytes()[11 + 2 * n - 1];
  if (tail != 0) out_ << "order_tail = " << tail << "\n";
}

std::string Writer::run(const std::string& origin, const std::vector<std::string>& unchecked) {
  // Device sections come first, then the shared patterns, the arrangement and the graph.
  out_ << "# Decompiled from " << origin << ". Rows count from 0; cells and parameters are bytes.\n\n";
  song();
  master();
  for (int i = 1; i < img_.deviceCount(); ++i) {
    device(i, std::find(unchecked.begin(), unchecked.end(), names_[i]) != unchecked.end());
  }
  out_ << patterns_.str();
  if (!plays_.empty()) {
    out_ << "[arrangement]\nplay = [\n";
    for (const auto& [at, names] : plays_) {
      out_ << "  \"" << at;
      for (const std::string& p : names) out_ << " " << p;
      out_ << "\",\n";
    }
    out_ << "]\n\n";
  }
  graph();
  return out_.str();
}

}  // namespace

std::vector<std::string> decompiledDeviceNames(const SongImage& image) {
  std::vector<std::string> names = {"master"};
  // Each device is named by its lowercased type name followed by its index; the master keeps
  // "master".
  for (int i = 1; i < image.deviceCount(); ++i) names.push_back(lower(typeName(image.type(i))) + std::to_string(i));
  return names;
}

std::string decompileSong(const SongImage& image, const std::string& origin) {
  const std::vector<std::string> names = decompiledDeviceNames(image);
  // The text is compiled once as a check. Devices that fail their checks are written again with
  // checks = false, so the source compiles back.
  std::string text = Writer(image, names).run(origin, {});
  // Devices whose streams reach values they leave undefined are written with their checks off.
  CompileResult trial = compileSong(text, origin, CompileOptions{});
  if (!trial.failedChecks.empty()) text = Writer(image, names).run(origin, trial.failedChecks);
  return text;
}

// Graphviz text: one node d<i> per device with index, type and name, the master as a
// doubleoctagon. Each edge is labelled with its gain byte and percentage: 128 gives "128 (50%)".
std::string graphDot(const SongImage& image, const std::vector<std::string>& names) {
  std::ostringstream out;
  out << "digraph song {\n  rankdir=LR;\n  node [shape=box, fontname=\"Helvetica\"];\n";
  out << "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  for (int i = 0; i < image.deviceCount(); ++i) {
    const std::string name = i < static_cast<int>(names.size()) ? names[i] : "";
    out << "  d" << i << " [label=\"" << i << ": " << typeName(image.type(i)) << "\\n" << name << "\""
        << (i == 0 ? ", shape=doubleoctagon" : "") << "];\n";
  }
  for (const Route& r : image.routes()) {
    char gain[32];
    std::snprintf(gain, sizeof gain, "%d (%.0f%%)", r.gain, r.gain * 100.0 / 255.0);
    out << "  d" << int(r.source) << " -> d" << int(r.destination) << " [label=\"" << gain << "\"];\n";
  }
  out << "}\n";
  return out.str();
}

}  // namespace lanterns::song
