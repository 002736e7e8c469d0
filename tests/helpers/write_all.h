// Raw output shared by the helper programs.
#ifndef ZOR_TESTS_HELPERS_WRITE_ALL_H
#define ZOR_TESTS_HELPERS_WRITE_ALL_H

#include <cstring>
#include <unistd.h>

/// Writes all `size` bytes to `fd`; false on a failed write.
inline bool write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0)
      return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

/// Writes `text` and a newline to `fd`.
inline bool write_line(int fd, const char *text) {
  return write_all(fd, text, std::strlen(text)) && write_all(fd, "\n", 1);
}

/// Copies standard input to standard output until end-of-file.
inline bool copy_stdin() {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got == 0)
      return true;
    if (got < 0 || !write_all(1, buffer, static_cast<std::size_t>(got)))
      return false;
  }
}

#endif
