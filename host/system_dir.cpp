// Finds the sound bank's folder from where the running program lies.
#include "host/system_dir.h"

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// The folder "system" beside the program: the bank shipped with it. The Windows folder's own
// gm.dls is never read, since the songs' offsets point into this bank's waves.
const char* defaultSystemDir() {
  static const std::string dir = [] {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    if (n == 0 || n >= 32768) return std::string("system");
    return (std::filesystem::path(std::wstring(path, n)).parent_path() / "system").string();
  }();
  return dir.c_str();
}
#else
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

#endif

}  // namespace lanterns
