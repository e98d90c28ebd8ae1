// Reading a file descriptor at a byte offset, the same on Linux and Windows.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lanterns {

// Flags for opening a file to read: binary on Windows (no newline translation), closed on exec
// and never blocking on a pipe on Linux.
#ifdef _WIN32
inline constexpr int kReadFlags = O_RDONLY | O_BINARY;
#else
inline constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#endif

// Reads up to `count` bytes at `offset`; returns how many arrived (fewer at the end of the file).
// On Windows it moves the descriptor's position, so a descriptor is read by one thread at a time.
inline size_t readAt(int fd, void* out, size_t count, uint64_t offset) {
  uint8_t* to = static_cast<uint8_t*>(out);
  size_t done = 0;
#ifdef _WIN32
  if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return 0;
  while (done < count) {
    const size_t piece = count - done > (1u << 30) ? (1u << 30) : count - done;
    const int got = _read(fd, to + done, static_cast<unsigned>(piece));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
#else
  while (done < count) {
    const ssize_t got = pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
#endif
  return done;
}

inline void closeFile(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

}  // namespace lanterns
