// State and helpers shared by the kbx subcommands.
#include "tools/kbx_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace lanterns::kbx {

// A function-local static gives every subcommand the same status, starting at 0 until a callback
// sets it.
int& exitStatus() {
  static int status = 0;
  return status;
}

std::optional<int64_t> numberOption(const char* option, const std::string& text, int64_t lo, int64_t hi,
                                    const char* what) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  // The digit check rejects leading spaces, decimal points and words, such as "1e3" or " 5", which
  // strtoll would partly accept. errno catches values too large for long long.
  const bool digits = !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos;
  if (digits && end != begin && *end == 0 && errno == 0 && v >= lo && v <= hi) return static_cast<int64_t>(v);
  std::fprintf(stderr, "kbx: %s takes %s from %lld to %lld, not \"%s\"\n", option, what, static_cast<long long>(lo),
               static_cast<long long>(hi), text.c_str());
  return std::nullopt;
}

std::string bankUnder(const std::string& systemDir) { return systemDir + "/drivers/gm.dls"; }

}  // namespace lanterns::kbx
