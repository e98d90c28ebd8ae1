// Finds the sound bank's folder from where the running program lies.
#include "host/system_dir.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace lanterns {

namespace {
// The installed tree: PREFIX/bin/PROGRAM and PREFIX/share/lanterns/drivers/gm.dls.
constexpr const char* kInstalledFromBin = "../share/lanterns";

std::string installedSystemDirFor(const std::filesystem::path& program) {
  std::string dir = (program.parent_path() / kInstalledFromBin).lexically_normal().string();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

const char* defaultSystemDir() {
  static const std::string dir = [] {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const std::string installed = installedSystemDirFor(self);
      if (std::filesystem::is_directory(installed + "/drivers", ec)) return installed;
    }
    return std::string(LANTERNS_SYSTEM_DIR);
  }();
  return dir.c_str();
}

}  // namespace lanterns
