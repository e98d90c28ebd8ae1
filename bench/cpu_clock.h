// The process's CPU time, which the bench programs report instead of wall time.
#pragma once

#include <ctime>

namespace lanterns::bench {

inline double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace lanterns::bench
