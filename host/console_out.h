// The one formatter for console text: a small printf with d, u, x, X, c and s over 32-bit values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace lanterns {

// One argument: a 32-bit value, or a text for %s (a null text prints "(null)").
struct ConsoleArg {
  ConsoleArg(int32_t v) : value(static_cast<uint32_t>(v)) {}
  ConsoleArg(uint32_t v) : value(v) {}
  ConsoleArg(const char* t) : text(t), isText(true) {}
  uint32_t value = 0;
  const char* text = nullptr;
  bool isText = false;
};

// The text that ConsoleOut writes for `format`. A conversion past the last argument reads 0 (or a
// null text), so a short argument list never reads outside it.
std::string formatConsole(const char* format, std::initializer_list<ConsoleArg> args);

// Writes the formatted text to standard output, unbuffered, and returns its length (pad
// characters and sign included). Write errors are not reported.
int consoleWrite(const char* format, std::initializer_list<ConsoleArg> args);

template <typename... Args>
int ConsoleOut(const char* format, Args... args) {
  return consoleWrite(format, {ConsoleArg(args)...});
}

}  // namespace lanterns
