// Noticing that a song's files were saved: the kernel's file notifications on Linux, the files'
// sizes and times looked at on every call on Windows.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lanterns::kbx {

// Watches the folders that hold the files, since editors often save by writing a new file and
// renaming it over the old one, which a watch on the file itself would lose.
class FileWatch {
 public:
  FileWatch();
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Whether the kernel's notifications can be had; `error` says why not.
  bool ok(std::string* error) const;
  // Watches exactly these files from now on (those of a new version may differ).
  void watch(const std::vector<std::string>& files);
  // Whether one of the files has been written, created, replaced or removed since the last call;
  // never waits.
  bool changed();

 private:
  int fd_ = -1;
  std::string error_;
  std::map<int, std::string> folders_;  // by watch
  std::set<std::string> files_;  // absolute paths
  std::map<std::string, std::string> stamps_;  // by path: size and time last seen (Windows)
};

}  // namespace lanterns::kbx
