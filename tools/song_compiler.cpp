// Lays a song source's patterns out into parameter streams, derives the processing order from
// the routes and writes the image bytes, which must pass the image reader's checks.
#include "tools/song_compiler.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/device_types.h"
#include "tools/song_checks.h"
#include "tools/song_source_compiler.h"
#include "tools/song_source_text.h"

namespace lanterns::song {

namespace {
// Far above any real song (77 devices of 2352 rows hold about 5 million cells).
constexpr size_t kMaxCells = size_t{64} << 20;

// Builds the row count for messages: 1 gives "1 row" and 64 gives "64 rows".
std::string rowsText(int n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }
}  // namespace

// Keeps the source split into lines and records the source as the first entry of files_. The work
// happens in run(), which moves result_ out, so one compiler serves one run.
SourceCompiler::SourceCompiler(const std::string& text, const std::string& file, const CompileOptions& options)
    : text_(text), file_(file), options_(options) {
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) lines_.push_back(l);
  files_.push_back({file_, 0});
}

// Maps the pattern's lane names to column indices, grows the device's rows to hold the placement
// and writes each non-empty cell, transposing note columns. It returns false only for an unknown
// lane, an end past row 65535 or the cell budget. Faults in single cells or rows are reported, and
// the rest of the placement still goes in.
bool SourceCompiler::place(const PatternSource& p, DeviceSource& d, int at, int line, int transpose, int placement) {
  const std::string where = "pattern " + inQuotes(p.name) + " on device " + inQuotes(d.name) + ": ";
  std::vector<int> lane;
  for (const std::string& name : p.lanes) {
    auto it = std::find_if(d.columns.begin(), d.columns.end(), [&](const Column& c) { return c.name == name; });
    if (it == d.columns.end()) {
      std::string list;
      for (const Column& c : d.columns) list += (list.empty() ? "" : " ") + c.name;
      error(p.lanesLine, where + inQuotes(name) + " is not a column of " + typeName(d.type) + " with " +
                             std::to_string(d.channels) + " channels (its columns: " + list + ")");
      return false;
    }
    // lane[j] is the device column that the pattern's j-th cell of every row writes to.
    lane.push_back(static_cast<int>(it - d.columns.begin()));
  }
  // Widened so that at + length cannot overflow; at 65500 with 64 rows the end is 65564, which is
  // refused.
  if (static_cast<int64_t>(at) + p.length > 65535) {
    error(line, where + "placed at row " + std::to_string(at) + " it ends past row 65535, the longest stream");
    return false;
  }
  if (static_cast<int>(d.rows.size()) < at + p.length) {
    // Only the newly added rows count against kMaxCells, each costing one cell per column.
    totalCells_ += (static_cast<size_t>(at + p.length) - d.rows.size()) * d.columns.size();
    if (totalCells_ > kMaxCells) {
      error(line, where + "the song's streams grow past " + std::to_string(kMaxCells) + " cells, more than any image can hold");
      return false;
    }
    d.rows.resize(at + p.length, std::vector<Cell>(d.columns.size()));
  }
  // Keeps the furthest row any placement reaches and the arrangement line that reached it.
  if (at + p.length > placedEnd_) {
    placedEnd_ = at + p.length;
    placedEndLine_ = line;
  }
  // One such warning per arrangement line, however many placements it makes.
  if (songRows_ > 0 && static_cast<uint32_t>(at) >= songRows_ && placementWarnedLines_.insert(line).second) {
    warn(line, "pattern " + inQuotes(p.name) + " placed at row " + std::to_string(at) + " starts after the song's last row " +
                   std::to_string(songRows_ - 1) + " (rows = " + std::to_string(songRows_) + "): it is never heard");
  }
  // Overlaps are reported once per placement: the first cell, and how many more there are.
  int overlapLine = 0, overlaps = 0;
  std::string overlap;
  for (int i = 0; i < static_cast<int>(p.rows.size()); ++i) {
    const GridRow& row = p.rows[i];
    // A row wider than the lanes is reported and skipped; the pattern's other rows are still
    // placed.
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
      // A note byte keeps its octave in the high nibble and a semitone 1..12 in the low one. 255
      // (off) and other low nibbles are not transposed. For C-4 (0x41) and transpose +13: k = 12*4
      // + 1 - 1 + 13 = 61, giving 16*5 + 1 + 1 = 0x52, C#5.
      const int semitone = *v & 15;
      if (c.note && transpose != 0 && *v != 255 && semitone >= 1 && semitone <= 12) {
        const int k = 12 * (*v >> 4) + semitone - 1 + transpose;
        // k below 0 falls under C-0, and k / 12 above 15 passes octave 15.
        if (k < 0 || k / 12 > 15) {
          error(line, where + noteName(*v) + " (line " + std::to_string(row.line) + ") transposed by " +
                          std::to_string(transpose) + " leaves the note range C-0..B-15");
          continue;
        }
        v = 16 * (k / 12) + k % 12 + 1;
      }
      Cell& cell = d.rows[at + i][lane[j]];
      // kUnset marks a cell nothing has written. Writing the same byte again is accepted silently.
      // A different byte is an overlap, and the cell keeps its first value.
      if (cell.byte != kUnset && cell.byte != *v) {
        // Only the first overlap is described in full; later ones are only counted.
        if (overlaps++ == 0) {
          overlapLine = row.line;
          overlap = c.name + " at row " + std::to_string(at + i) + " is already set to " +
                    (c.note ? (cell.byte == 255 ? std::string("off") : noteName(cell.byte)) : std::to_string(cell.byte)) +
                    " by line " + std::to_string(cell.line);
          // A negative placement index marks a cell that came from the device's params and not
          // from an arrangement placement.
          if (cell.placement >= 0) {
            const Placement& other = placements_[cell.placement];
            overlap += " (pattern " + inQuotes(other.pattern) + ", " + rowsText(other.length) + ", placed at row " +
                       std::to_string(other.rowHolding(at + i)) + " by arrangement line " + std::to_string(other.line) + ")";
          } else {
            overlap += " (the device's params)";
          }
        }
        continue;
      }
      // The cell remembers its source line and placement index so that a later overlap can name
      // them.
      cell = {*v, row.line, placement};
    }
  }
  if (overlaps > 0) {
    // One error per placement. For 3 overlapping cells it names the first and adds "and 2 more
    // cells".
    error(overlapLine, where + overlap + "; this placement of " + inQuotes(p.name) + " (" + rowsText(p.length) +
                           ", at row " + std::to_string(at) + " by arrangement line " + std::to_string(line) +
                           ") overlaps it" +
                           (overlaps > 1 ? " and " + std::to_string(overlaps - 1) + " more cell" + (overlaps > 2 ? "s" : "") : "") +
                           "; move one of the patterns or remove one value");
  }
  return true;
}

// Fixes the stream length, puts the device's parameters into row 0 and fills every cell still
// unset with the type's empty byte. After this step no cell holds kUnset, which assemble relies
// on.
void SourceCompiler::layOut(DeviceSource& d) {
  const int placed = static_cast<int>(d.rows.size());
  // Without placements or stream_rows a stream still gets one row, so parameters have a row 0 to
  // land in.
  int r = std::max(1, placed);
  if (d.streamRows >= 0) {
    // A stream_rows value below the placed rows is reported, and the stream is still cut to
    // stream_rows.
    if (d.streamRows < placed) {
      error(d.streamRowsLine, "device " + inQuotes(d.name) + ": stream_rows is " + std::to_string(d.streamRows) +
                                  " but its patterns reach row " + std::to_string(placed - 1));
    }
    r = d.streamRows;
  }
  if (r > placed) {
    // Only the rows added here count against the cell budget.
    totalCells_ += static_cast<size_t>(r - placed) * d.columns.size();
    if (totalCells_ > kMaxCells) {
      error(d.streamRowsLine, "device " + inQuotes(d.name) + ": the song's streams grow past " + std::to_string(kMaxCells) +
                                  " cells, more than any image can hold");
      // The stream is emptied. The error already recorded stops run() before assemble.
      d.rows.clear();
      return;
    }
  }
  d.rows.resize(r, std::vector<Cell>(d.columns.size()));
  for (size_t j = 0; j < d.columns.size(); ++j) {
    if (d.params[j].byte == kUnset) continue;
    // Only a stream_rows of 0 leaves no row 0. That is reported once, at the first parameter.
    if (r == 0) {
      error(d.params[j].line, "device " + inQuotes(d.name) + ": a stream of 0 rows sets no parameters");
      break;
    }
    // A value a pattern places at row 0 takes precedence over the parameter.
    if (d.rows[0][j].byte == kUnset) d.rows[0][j] = d.params[j];
  }
  for (auto& row : d.rows) {
    for (size_t j = 0; j < d.columns.size(); ++j) {
      if (row[j].byte == kUnset) row[j].byte = emptyByte(d.type, d.columns[j]);
    }
  }
}

// Image layout: 4 signature bytes, tempo at 4, rows per beat at 5, song rows at 6..9, the device
// count at 10, one type byte per device from 11, n - 1 order bytes, the order tail at 11 + 2n - 1,
// then the routes, the master grid and one chunk per device. It depends on order_ holding exactly
// n - 1 entries.
std::vector<uint8_t> SourceCompiler::assemble() {
  std::vector<uint8_t> b(signature_, signature_ + 4);
  // Multi-byte values are little-endian.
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
  // The master is stored with type 0 whatever its source type.
  for (const DeviceSource& d : devices_) b.push_back(static_cast<uint8_t>(d.index == 0 ? 0 : d.type));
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
    // The master grid is column-major: every row's first column, then the second, then the third.
    // A cell nothing set stores 255.
    for (const auto& row : master_) b.push_back(static_cast<uint8_t>(row[j].byte == kUnset ? 255 : row[j].byte));
  }
  // Every entry starts at the first chunk's offset, so run() can compare an error offset against
  // any index.
  chunkStart_.assign(devices_.size(), b.size());
  for (const DeviceSource& d : devices_) {
    if (d.index == 0) continue;
    chunkStart_[d.index] = b.size();
    // Chunk header: first row, last row and row count as 16-bit values, then the channel byte.
    put16(d.firstRow);
    put16(d.lastRow);
    const int r = static_cast<int>(d.rows.size());
    put16(r);
    b.push_back(static_cast<uint8_t>(d.channels));
    if (d.type == kSamplePlayer) {
      b.push_back(static_cast<uint8_t>(d.samples.size()));
      for (const SampleSource& s : d.samples) {
        b.push_back(static_cast<uint8_t>(s.slot));
        put32(static_cast<uint32_t>(s.encoded.data.size()));
        put32(s.encoded.decodedSize);
        b.insert(b.end(), s.encoded.format.begin(), s.encoded.format.end());
        b.insert(b.end(), s.encoded.data.begin(), s.encoded.data.end());
      }
    } else if (d.type == kGranularSampler) {
      // The granular header is 14 bytes: flags, signed root, then offset, loop start and loop end
      // as 32-bit values.
      b.push_back(static_cast<uint8_t>(d.bank.flags));
      b.push_back(static_cast<uint8_t>(static_cast<int8_t>(d.bank.root)));
      put32(d.bank.offset);
      put32(d.bank.loopStart);
      put32(d.bank.loopEnd);
    }
    // The stream is column-major: all rows of column 0, then all rows of column 1, and so on.
    for (size_t j = 0; j < d.columns.size(); ++j) {
      for (int i = 0; i < r; ++i) b.push_back(static_cast<uint8_t>(d.rows[i][j].byte));
    }
  }
  return b;
}

// Runs the read steps in a fixed order, each recording faults without stopping, so one compile
// reports as many as it can. Only unreadable text or invalid TOML ends it early. Laying out, order
// checks and image assembly follow. Bytes are produced only when no error was recorded and the
// image reader accepts them.
CompileResult SourceCompiler::run() {
  result_.inputFiles.push_back(file_);
  toml::table root;
  int line = 0;
  std::string why;
  // Text the reader step refuses stops the compile before TOML parsing, at the line it names.
  const std::optional<std::string> safe = readerSafeText(text_, &line, &why);
  if (!safe) {
    error(line, why);
    return std::move(result_);
  }
  try {
    root = toml::parse(*safe, file_);
  } catch (const toml::parse_error& e) {
    error(static_cast<int>(e.source().begin.line), "not valid TOML: " + std::string(e.description()));
    return std::move(result_);
  }
  readIncludes(root);
  checkKeys(root, {"song", "master", "device", "pattern", "arrangement", "graph", "section"}, "");
  readSong(root);
  readMaster(root);
  readDevices(root);
  readPatterns(root);
  readGraph(root);
  readArrangement(root);
  readSections(root);
  warnAboutRoutes();
  warnAboutLength();
  // After the warnings: a muted device is silent on purpose.
  applySoloAndMute();
  for (DeviceSource& d : devices_) {
    // The master and devices whose type is not positive are neither laid out nor checked.
    if (d.index == 0 || d.type <= 0) continue;
    layOut(d);
    if (d.checks && !checkDeviceStream(d, [this](int line, std::string message) { error(line, std::move(message)); })) {
      result_.failedChecks.push_back(d.name);
    }
  }
  const int n = static_cast<int>(devices_.size());
  for (const DeviceSource& d : devices_) result_.deviceNames.push_back(d.name);
  std::vector<int> cycle;
  std::optional<std::vector<int>> sorted = processingOrder(n, routes_, &cycle);
  if (!sorted) {
    std::string names;
    // The list closes with its first device again: "a" -> "b" -> "a".
    for (int d : cycle) names += inQuotes(devices_[d].name) + " -> ";
    names += inQuotes(devices_[cycle.front()].name);
    int line = 0;
    for (size_t i = 0; i < routes_.size(); ++i) {
      // The error points at the route that closes the cycle, from its last device back to its
      // first; the last matching route wins.
      if (routes_[i].source == cycle.back() && routes_[i].destination == cycle.front()) line = routeLines_[i];
    }
    error(line, "[graph]: the routes form a cycle " + names + "; remove one of these routes");
  }
  if (!order_.empty()) {
    std::vector<int> position(n, -1);
    // An explicit order must list n - 1 devices with none repeated.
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
        // Every route except one into the master must go from an earlier position to a later one.
        if (r.destination != 0 && position[r.source] >= position[r.destination]) {
          error(orderLine_, "[graph]: order renders " + inQuotes(devices_[r.destination].name) + " before " +
                                inQuotes(devices_[r.source].name) + ", which feeds it (line " + std::to_string(routeLines_[i]) + ")");
        }
      }
    }
  } else if (sorted) {
    // Without an explicit order the sorted one is used. On a cycle order_ stays empty, but an
    // error is already recorded.
    order_ = *sorted;
  }
  // Conversions are sorted by line, stable within a line, and each text is kept once, at its first
  // occurrence.
  std::stable_sort(conversions_.begin(), conversions_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::set<std::string> seen;
  std::vector<std::string> once;
  for (auto& c : conversions_) {
    if (seen.insert(c.second).second) once.push_back(std::move(c.second));
  }
  result_.conversions = std::move(once);
  // Errors are sorted by line, and repeated line-and-message pairs that end up next to each other
  // are dropped.
  std::stable_sort(result_.errors.begin(), result_.errors.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  result_.errors.erase(std::unique(result_.errors.begin(), result_.errors.end(),
                                   [](const Diagnostic& a, const Diagnostic& b) {
                                     return a.line == b.line && a.message == b.message;
                                   }),
                       result_.errors.end());
  std::stable_sort(result_.warnings.begin(), result_.warnings.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  if (!result_.errors.empty()) {
    result_.warnings.clear();  // often only consequences of the errors; they come back if they stand
    return std::move(result_);
  }
  std::vector<uint8_t> bytes = assemble();
  ImageError imageError;
  // The assembled bytes go through the image reader, so a compiled image is never returned unless
  // the reader accepts it.
  std::optional<SongImage> image = SongImage::parse(bytes, &imageError);
  if (!image) {
    // Name the device whose chunk holds the fault, where there is one.
    int line = 0;
    std::string who;
    for (const DeviceSource& d : devices_) {
      if (d.index > 0 && chunkStart_[d.index] <= imageError.offset) {
        line = d.line;
        who = "device " + inQuotes(d.name) + ": ";
      }
    }
    error(line, who + "the image reader refuses the compiled image (byte " + std::to_string(imageError.offset) +
                    "): " + imageError.message);
    return std::move(result_);
  }
  result_.image = std::move(bytes);
  return std::move(result_);
}

std::string formatDiagnostic(const Diagnostic& d) {
  if (d.line > 0) return d.file + ":" + std::to_string(d.line) + ": " + d.message;
  return d.file + ": " + d.message;
}

std::string formatWarning(const Diagnostic& d) {
  if (d.line > 0) return d.file + ":" + std::to_string(d.line) + ": warning: " + d.message;
  return d.file + ": warning: " + d.message;
}

std::vector<uint8_t> standardGsmFormat() {
  // Tag 49, 1 channel, 22050 Hz, 4478 bytes/s, block align 65, 0 bits, 2 extra bytes: 320.
  return {49, 0, 1, 0, 0x22, 0x56, 0, 0, 0x7E, 0x11, 0, 0, 65, 0, 0, 0, 2, 0, 0x40, 0x01};
}

CompileResult compileSong(const std::string& text, const std::string& fileName, const CompileOptions& options) {
  // Each call builds a fresh compiler, since run() moves its result out.
  SourceCompiler compiler(text, fileName, options);
  return compiler.run();
}

CompileResult compileSongFile(const std::string& path, const CompileOptions& options) {
  // Read in binary mode, so line endings reach the compiler unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    CompileResult r;
    r.errors.push_back({path, 0, "cannot open the file"});
    return r;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The cap is 64 MiB (64 << 20 bytes), checked after the whole file is read.
  if (text.str().size() > (64u << 20)) {
    CompileResult r;
    r.errors.push_back({path, 0, "larger than any song source can be (64 MB)"});
    return r;
  }
  return compileSong(text.str(), path, options);
}

// Kahn's topological sort. Routes into the master and routes with out-of-range indices take no
// part. A std::set keeps the ready devices ordered, so the lowest index goes first. For routes 3
// -> 1 and 2 -> 1, the ready set is {2, 3}: the result is 2, 3, then 1.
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
  // Every device 1 .. count - 1 was placed, so there is no cycle.
  if (static_cast<int>(order.size()) == count - 1) return order;
  // Every device left has a predecessor that is left too: walk back until one repeats.
  if (cycle != nullptr) {
    std::vector<int> prev(count, -1);
    for (const Route& r : routes) {
      // Placed devices end with indegree 0 and the rest keep a positive one. prev links each
      // remaining device to the first remaining device that feeds it.
      if (r.destination != 0 && indegree[r.destination] > 0 && indegree[r.source] > 0 && prev[r.destination] < 0) {
        prev[r.destination] = r.source;
      }
    }
    // Walks back from the lowest remaining device until a device repeats. The repeated stretch is
    // the cycle. It is reversed into route direction and rotated to start at its lowest index. For
    // 2 -> 3 and 3 -> 2 the path is 2, 3, back to 2, and the result is [2, 3].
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
