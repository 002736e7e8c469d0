/*
 * Builds unique names under one temporary directory and lets the C library fill in and create each
 * file or folder in one step. Both creators start with pick_temp_dir, which fills temp_dir_cache
 * on its first call and returns that same string afterwards, so later changes to the environment
 * have no effect. The cached string ends in "/", so the creators append their names directly.
 */
#include "support/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "support/alloc.h"

char *temp_dir_cache;

const char *try_temp_dir(const char *candidate, const char *found) {
  // An earlier hit passes through unchanged, so in a chain of calls the first usable candidate
  // wins.
  if (found != nullptr)
    return found;
  if (candidate == nullptr)
    return nullptr;
  return access(candidate, R_OK | W_OK | X_OK) == 0 ? candidate : nullptr;
}

const char *pick_temp_dir() {
  if (temp_dir_cache != nullptr)
    return temp_dir_cache;
  const char *dir = try_temp_dir(std::getenv("TMPDIR"), nullptr);
  dir = try_temp_dir(std::getenv("TMP"), dir);
  dir = try_temp_dir(std::getenv("TEMP"), dir);
  dir = try_temp_dir("/tmp", dir);
  dir = try_temp_dir("/var/tmp", dir);
  dir = try_temp_dir("/usr/tmp", dir);
  dir = try_temp_dir("/tmp", dir);
  if (dir == nullptr)
    dir = ".";
  std::size_t length = std::strlen(dir);
  // The copy outlives the environment string that dir may point to; "/tmp", length 4, takes 6
  // bytes as "/tmp/" and its terminator.
  char *cached = static_cast<char *>(checked_alloc(checked_size_add(length, 2)));
  std::memcpy(cached, dir, length);
  cached[length] = '/';
  cached[length + 1] = '\0';
  temp_dir_cache = cached;
  return cached;
}

char *create_temp_file(const char *suffix) {
  const char *dir = pick_temp_dir();
  if (suffix == nullptr)
    suffix = "";
  std::size_t dir_length = std::strlen(dir);
  std::size_t suffix_length = std::strlen(suffix);
  // The directory, "ccXXXXXX", the suffix and the terminator.
  std::size_t size = checked_size_add(checked_size_add(dir_length, suffix_length), 9);
  char *name = static_cast<char *>(checked_alloc(size));
  std::memcpy(name, dir, dir_length);
  std::memcpy(name + dir_length, "ccXXXXXX", 8);
  std::memcpy(name + dir_length + 8, suffix, suffix_length + 1);
  // mkstemps needs the suffix length to find the X's before it, and overwrites them in name.
  int fd = mkstemps(name, static_cast<int>(suffix_length));
  if (fd < 0) {
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, std::strerror(errno));
    std::abort();
  }
  if (close(fd) != 0)
    std::abort();
  return name;
}

char *create_temp_folder() {
  const char *dir = pick_temp_dir();
  std::size_t dir_length = std::strlen(dir);
  // The directory, "ccXXXXXX" and the terminator.
  char *name = static_cast<char *>(checked_alloc(checked_size_add(dir_length, 9)));
  std::memcpy(name, dir, dir_length);
  // Nine bytes include the literal's terminator, as mkdtemp requires the X's to end the string.
  std::memcpy(name + dir_length, "ccXXXXXX", 9);
  if (mkdtemp(name) == nullptr) {
    std::fprintf(stderr, "Cannot create temporary folder in %s: %s\n", dir, std::strerror(errno));
    std::abort();
  }
  return name;
}
