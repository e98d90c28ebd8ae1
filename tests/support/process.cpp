// Shell command runner for tests of the programs.
#include "support/process.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lanterns::test {

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::string makeTempDir() {
  char tmpl[] = "/tmp/lanterns-test-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir != nullptr ? dir : "/tmp";
}

ProcessResult runCommand(const std::string& commandLine) {
  const std::string dir = makeTempDir();
  const std::string out = dir + "/out", err = dir + "/err";
  const std::string full = "(" + commandLine + ") >" + out + " 2>" + err + " </dev/null";
  const int raw = std::system(full.c_str());
  ProcessResult r;
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) r.status = 128 + WTERMSIG(raw);
  r.out = slurp(out);
  r.err = slurp(err);
  std::system(("rm -rf " + dir).c_str());
  return r;
}

ProcessResult interruptMidRender(const std::string& commandLine, const std::string& partPath) {
  const std::string fifo = partPath + ".fifo";
  // The shell holds the pipe open (descriptor 3, read and write, which never blocks), so the
  // program never sees a broken pipe; after the signal the pipe is drained so that the program
  // gets past its write to where it notices the interruption.
  const std::string script = "mkfifo '" + fifo + "' && ln -s '" + fifo + "' '" + partPath + "' && { " + commandLine +
                             " & pid=$!; exec 3<>'" + fifo + "'; timeout 30 head -c 8192 <&3 >/dev/null; " +
                             "sleep 0.3; kill -INT $pid; cat <&3 >/dev/null & drain=$!; wait $pid; status=$?; " +
                             "kill $drain; exit $status; }";
  ProcessResult r = runCommand(script);
  std::remove(fifo.c_str());
  return r;
}

}  // namespace lanterns::test
