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

// Runs `commandLine`, whose WAV output goes to `partPath` (its unfinished file), and sends it
// SIGINT mid-render: the unfinished file is made a pipe that the test reads slowly, so the render
// is provably under way, held up in a write, when the signal comes.
ProcessResult interruptMidRender(const std::string& commandLine, const std::string& partPath);

// A fresh empty folder under the system's temporary folder.
std::string makeTempDir();

}  // namespace lanterns::test
