// inotify on the folders of the watched files; events for other files in them are ignored.
#include "tools/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lanterns::kbx {

namespace fs = std::filesystem;

namespace {

// Falls back to the path as given when it cannot be made absolute. Either way it is normalised, so
// watched paths and event paths compare as equal strings.
std::string absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return (ec ? fs::path(path) : p).lexically_normal().string();
}

// IN_MOVED_TO and IN_CREATE catch a save that renames a new file over the old one; IN_DELETE
// catches a removal.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MODIFY;

}  // namespace

FileWatch::FileWatch() {
  // Non-blocking, so reading the queue in changed() never waits.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) error_ = std::string("cannot watch files: ") + std::strerror(errno);
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::ok(std::string* error) const {
  if (fd_ < 0) *error = error_;
  return fd_ >= 0;
}

void FileWatch::watch(const std::vector<std::string>& files) {
  if (fd_ < 0) return;
  // The old watches are dropped first, so only the new files' folders report.
  for (const auto& [w, folder] : folders_) inotify_rm_watch(fd_, w);
  folders_.clear();
  files_.clear();
  // A map is used as a set of folders, so two files in one folder share a single watch.
  std::map<std::string, bool> folders;
  for (const std::string& f : files) {
    const std::string path = absolute(f);
    files_.insert(path);
    folders[fs::path(path).parent_path().string()] = true;
  }
  for (const auto& [folder, unused] : folders) {
    const int w = inotify_add_watch(fd_, folder.c_str(), kEvents);
    // A folder whose watch fails is skipped, and changes to its files are then never reported.
    if (w >= 0) folders_[w] = folder;
  }
  // Drains the events already queued and discards the result.
  changed();  // what happened before this watch is not news
}

bool FileWatch::changed() {
  if (fd_ < 0) return false;
  bool hit = false;
  // Aligned for inotify_event because records are read in place from this buffer.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    // With a non-blocking descriptor, an empty queue returns -1 (EAGAIN), which ends the drain.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is a header followed by len bytes of name, so the next record begins after
      // both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // An event without a name concerns the folder itself, not a file in it.
      if (e->len == 0) continue;
      const auto folder = folders_.find(e->wd);
      if (folder != folders_.end() && files_.count((fs::path(folder->second) / e->name).string()) != 0) hit = true;
    }
  }
  return hit;
}

}  // namespace lanterns::kbx
