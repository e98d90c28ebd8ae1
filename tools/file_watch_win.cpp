// The file watch on Windows: each call compares the files' sizes and write times with the last.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "tools/file_watch.h"

namespace lanterns::kbx {

namespace fs = std::filesystem;

namespace {

// Size and time as one text, or "gone" for a file that is not there (a removal is a change too).
std::string stampOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return "gone";
  const auto time = fs::last_write_time(path, ec);
  if (ec) return "gone";
  return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

}  // namespace

FileWatch::FileWatch() { fd_ = 0; }

FileWatch::~FileWatch() = default;

bool FileWatch::ok(std::string*) const { return true; }

void FileWatch::watch(const std::vector<std::string>& files) {
  files_.clear();
  stamps_.clear();
  for (const std::string& f : files) {
    std::error_code ec;
    const fs::path p = fs::absolute(f, ec);
    const std::string path = (ec ? fs::path(f) : p).lexically_normal().string();
    files_.insert(path);
    stamps_[path] = stampOf(path);
  }
}

bool FileWatch::changed() {
  bool hit = false;
  for (auto& [path, stamp] : stamps_) {
    const std::string now = stampOf(path);
    if (now != stamp) {
      stamp = now;
      hit = true;
    }
  }
  return hit;
}

}  // namespace lanterns::kbx
