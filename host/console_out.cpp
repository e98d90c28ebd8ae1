// Console text: flags, width, the six conversions, padding, and an unbuffered write.
#include "host/console_out.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace lanterns {

namespace {

// A width beyond this is taken as this; no console line is that long.
constexpr uint32_t kMaxWidth = 1u << 20;

std::string digits(uint32_t v, uint32_t base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (v == 0) return "0";
  std::string reversed;
  while (v != 0) {
    reversed.push_back(set[v % base]);
    v /= base;
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace

std::string formatConsole(const char* format, std::initializer_list<ConsoleArg> args) {
  std::string out;
  const ConsoleArg* next = args.begin();
  auto take = [&]() -> ConsoleArg {
    if (next == args.end()) return ConsoleArg(static_cast<uint32_t>(0));
    return *next++;
  };
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    ++p;
    if (*p == 0) break;  // a lone '%' at the end writes nothing
    if (*p == '%') {
      out.push_back('%');
      continue;
    }
    bool left = false;
    bool zero = false;
    uint32_t width = 0;
    if (*p == '-') {
      left = true;
      ++p;
    }
    while (*p == '0') {
      zero = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') {
      width = width * 10 + static_cast<uint32_t>(*p - '0');
      if (width > kMaxWidth) width = kMaxWidth;
      ++p;
    }
    if (*p == 0) break;
    std::string text;
    switch (*p) {
      case 'd': {
        const uint32_t v = take().value;
        if (static_cast<int32_t>(v) < 0) {
          const uint32_t magnitude = 0u - v;  // unsigned, so the most negative value prints too
          if (zero && width != 0) {
            out.push_back('-');
            --width;
            text = digits(magnitude, 10, false);
          } else {
            text.push_back('-');
            text += digits(magnitude, 10, false);
          }
        } else {
          text = digits(v, 10, false);
        }
        break;
      }
      case 'u': text = digits(take().value, 10, false); break;
      case 'x': text = digits(take().value, 16, false); break;
      case 'X': text = digits(take().value, 16, true); break;
      case 'c': text.push_back(static_cast<char>(take().value & 0xFF)); break;
      case 's': {
        const ConsoleArg a = take();
        text = (a.isText && a.text != nullptr) ? a.text : "(null)";
        break;
      }
      default: continue;  // an unknown letter writes nothing and leaves its argument
    }
    const size_t pad = width > text.size() ? width - text.size() : 0;
    const std::string padding(pad, zero ? '0' : ' ');
    out += left ? text + padding : padding + text;
  }
  return out;
}

int consoleWrite(const char* format, std::initializer_list<ConsoleArg> args) {
  const std::string text = formatConsole(format, args);
  size_t done = 0;
#ifdef _WIN32
  // Straight to the console when there is one; into the file or pipe otherwise, byte for byte.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(out, &mode) != 0;
  while (done < text.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 16));
    DWORD n = 0;
    const BOOL ok = console ? WriteConsoleA(out, text.data() + done, piece, &n, nullptr)
                            : WriteFile(out, text.data() + done, piece, &n, nullptr);
    if (!ok || n == 0) break;
    done += n;
  }
#else
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
#endif
  return static_cast<int>(text.size());
}

}  // namespace lanterns
