// The compiler's state while it reads one song source; shared by the units that read the
// source's tables and the one that lays out and writes the image.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "tools/song_model.h"

namespace lanterns::song {

class SourceCompiler {
 public:
  SourceCompiler(const std::string& text, const std::string& file, const CompileOptions& options);
  CompileResult run();

 private:
  // Lines count through the source and then through each included file, so that one number
  // names a line of any of them; these map it back to the file and its own line.
  struct SourceFile {
    std::string path;
    int offset = 0;  // lines of the files before it
  };
  const SourceFile& fileOf(int line) const;
  std::string locate(int line) const { return fileOf(line).path + ":" + std::to_string(line - fileOf(line).offset); }
  void error(int line, std::string message) {
    const SourceFile& f = fileOf(line);
    result_.errors.push_back({f.path, line > 0 ? line - f.offset : 0, std::move(message)});
  }
  void warn(int line, std::string message) {
    const SourceFile& f = fileOf(line);
    result_.warnings.push_back({f.path, line > 0 ? line - f.offset : 0, std::move(message)});
  }
  int lineOf(const toml::node& n) const;
  std::vector<std::string> deviceNames() const {
    std::vector<std::string> names;
    for (const auto& entry : deviceIndex_) names.push_back(entry.first);
    return names;
  }

  // Typed readers that report a wrong type with the key's line.
  std::optional<int64_t> readInt(const toml::table& t, const char* key, int64_t lo, int64_t hi, const std::string& where);
  std::optional<std::string> readString(const toml::table& t, const char* key, const std::string& where);
  void checkKeys(const toml::table& t, std::initializer_list<const char*> known, const std::string& where);
  std::vector<GridRow> readGrid(const toml::node& node);
  std::optional<int> cellValue(const Column& c, const std::string& text, int line, const std::string& where);

  // song_include.cpp
  void readIncludes(toml::table& root);
  void mergeInclude(toml::table& root, toml::table& included, const std::string& path);
  // song_source.cpp
  void readSong(const toml::table& root);
  void readMaster(const toml::table& root);
  void readPatterns(const toml::table& root);
  void readArrangement(const toml::table& root);
  void readGraph(const toml::table& root);
  void readSections(const toml::table& root);
  void applySoloAndMute();
  // song_source_devices.cpp
  void readDevices(const toml::table& root);
  void readDevice(const toml::table& t, int line);
  void readSamples(DeviceSource& d, const toml::node& node);
  void readBank(DeviceSource& d, const toml::node& node);
  // song_compiler.cpp
  // Lays one repeat of a placement out; `placement` indexes placements_.
  bool place(const PatternSource& p, DeviceSource& d, int at, int line, int transpose, int placement);
  void layOut(DeviceSource& d);
  // song_warnings.cpp
  void warnAboutRoutes();
  void warnAboutLength();
  std::vector<uint8_t> assemble();

  const std::string& text_;
  std::string file_;
  const CompileOptions& options_;
  std::vector<std::string> lines_;
  std::vector<SourceFile> files_;
  std::vector<std::pair<int, std::string>> conversions_;  // by line
  CompileResult result_;

  int tempo_ = 129, rowsPerBeat_ = 4;
  uint32_t songRows_ = 0;
  int songRowsLine_ = 0;
  int placedEnd_ = 0;       // the row after the last one any placement writes
  int placedEndLine_ = 0;   // the arrangement line of that placement
  std::vector<Placement> placements_;
  std::set<int> placementWarnedLines_;
  uint8_t signature_[4] = {'K', 'B', 'X', 0};
  std::vector<std::array<Cell, 3>> master_;
  std::vector<DeviceSource> devices_;  // index 0 stands for the master
  std::map<std::string, int> deviceIndex_;
  std::map<std::string, PatternSource> patterns_;
  std::vector<Route> routes_;
  std::vector<int> routeLines_;
  std::vector<int> order_;
  size_t totalCells_ = 0;
  std::vector<size_t> chunkStart_;  // image offset of each device's chunk
  int orderLine_ = 0;
  int orderTail_ = 0;
};

}  // namespace lanterns::song
