// `include = "common.toml"` in a song source: the devices, patterns and other tables of another
// file join the source's own, so that two songs can share their devices and patterns.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/song_source_compiler.h"

namespace lanterns::song {

const SourceCompiler::SourceFile& SourceCompiler::fileOf(int line) const {
  size_t at = 0;
  for (size_t i = 1; i < files_.size(); ++i) {
    if (line > files_[i].offset) at = i;
  }
  return files_[at];
}

// Turns a node's line, counted within its own file, into the numbering of `lines_` by adding the
// offset of the include whose path matches the node's source path. Nodes from the song itself,
// nodes with no path and lines of 0 or less keep their own number.
int SourceCompiler::lineOf(const toml::node& n) const {
  const int line = static_cast<int>(n.source().begin.line);
  if (line <= 0 || !n.source().path) return line;
  for (size_t i = 1; i < files_.size(); ++i) {
    if (files_[i].path == *n.source().path) return line + files_[i].offset;
  }
  return line;
}

// For each name (one string or a list of strings), reads that file, appends its lines to `lines_`,
// parses it and merges it into `root`. A name that fails at any step is reported and skipped, and
// the remaining names are still read.
void SourceCompiler::readIncludes(toml::table& root) {
  const toml::node* node = root.get("include");
  if (node == nullptr) return;
  std::vector<std::pair<std::string, int>> names;
  if (const toml::array* a = node->as_array()) {
    // An element that is not a string becomes an empty name, which is reported below at that
    // element's own line.
    for (const toml::node& n : *a) names.emplace_back(n.value<std::string>().value_or(""), lineOf(n));
  } else {
    names.emplace_back(node->value<std::string>().value_or(""), lineOf(*node));
  }
  for (const auto& [name, line] : names) {
    if (name.empty()) {
      error(line, "include must name a file in quotes, or be a list of them: include = \"common.toml\"");
      continue;
    }
    namespace fs = std::filesystem;
    // Names are resolved against the song file's directory, not the working directory.
    const std::string path = (fs::path(file_).parent_path() / name).string();
    // The path is recorded before the read, so it is listed among the input files even when it
    // cannot be read.
    result_.inputFiles.push_back(path);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
      error(line, "include: cannot read " + inQuotes(path));
      continue;
    }
    // The offset is taken before this file's lines are appended, so it equals the count of lines
    // before its first line; fileOf and lineOf depend on this.
    files_.push_back({path, static_cast<int>(lines_.size())});
    std::istringstream split(text.str());
    for (std::string l; std::getline(split, l);) lines_.push_back(l);
    toml::table included;
    try {
      included = toml::parse(text.str(), path);
    } catch (const toml::parse_error& e) {
      // The parser's line is counted within the included file, so the offset moves it into the
      // shared numbering, pointing at the lines just appended.
      error(files_.back().offset + static_cast<int>(e.source().begin.line), "not valid TOML: " + std::string(e.description()));
      continue;
    }
    mergeInclude(root, included, path);
  }
  // The key is removed so the later passes never see it as an unknown table.
  root.erase("include");
}

// The included file's devices come before the source's own; its patterns join the source's; any
// other table may be given in one of the files only.
void SourceCompiler::mergeInclude(toml::table& root, toml::table& included, const std::string& path) {
  for (auto&& [key, node] : included) {
    const std::string k(key.str());
    toml::node* mine = root.get(k);
    if (k == "include") {
      error(lineOf(node), "an included file cannot include another; include every file from the song itself");
    } else if (mine == nullptr) {
      // A key only the included file gives is moved over whole if it is a table or an array; a
      // plain value at the top level is refused.
      if (node.is_table()) root.insert_or_assign(k, std::move(*node.as_table()));
      else if (node.is_array()) root.insert_or_assign(k, std::move(*node.as_array()));
      else error(lineOf(node), inQuotes(k) + " in an included file must be a table");
    } else if (k == "device" && mine->is_array() && node.is_array()) {
      // The included devices come first and the song's own tables follow, so included devices take
      // the lower indices. Entries of the song's device array that are not tables are dropped.
      toml::array merged = std::move(*node.as_array());
      for (toml::node& d : *mine->as_array()) {
        if (d.is_table()) merged.push_back(std::move(*d.as_table()));
      }
      root.insert_or_assign(k, std::move(merged));
    } else if (k == "pattern" && mine->is_table() && node.is_table()) {
      // A pattern name both files define is reported with both places and the song's pattern is
      // kept; any other pattern table is added.
      for (auto&& [name, p] : *node.as_table()) {
        if (const toml::node* earlier = mine->as_table()->get(name.str())) {
          error(lineOf(p), "pattern " + inQuotes(std::string(name.str())) + " is also defined at " +
                               locate(lineOf(*earlier)) + "; rename one");
        } else if (p.is_table()) {
          mine->as_table()->insert_or_assign(name.str(), std::move(*p.as_table()));
        }
      }
    } else {
      // This covers any other key in both files, and device or pattern keys whose kinds differ;
      // the error is placed at the song's own line.
      error(lineOf(*mine), "[" + k + "] is given both here and in " + inQuotes(path) + "; give it in one file");
    }
  }
}

}  // namespace lanterns::song
