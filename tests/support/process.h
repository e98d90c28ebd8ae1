// Runs a command line through the shell and captures its exit status, stdout and stderr.
#pragma once

#include <string>

namespace lanterns::test {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

ProcessResult runCommand(const std::string& commandLine);

// A fresh empty folder under the system's temporary folder.
std::string makeTempDir();

}  // namespace lanterns::test
