// Real files for the path tests: a scratch directory that is removed with
// everything in it, and small helpers to fill it.
#ifndef ZOR_TESTS_PATHS_SCRATCH_H
#define ZOR_TESTS_PATHS_SCRATCH_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

/// A fresh directory under /tmp, searchable by everyone so that an
/// unprivileged child can look into it; removed on destruction.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/zor-paths-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      std::abort();
    path_ = pattern;
    chmod(path_.c_str(), 0755);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

  /// Makes the directory `rel` and its parents.
  std::string dir(const std::string &rel) const {
    std::filesystem::create_directories(*this / rel);
    return *this / rel;
  }
  /// Makes the file `rel` (and its directory) with the given mode.
  std::string file(const std::string &rel, mode_t mode) const {
    std::string full = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || close(fd) != 0 || chmod(full.c_str(), mode) != 0)
      ADD_FAILURE() << "cannot make " << full;
    return full;
  }
  /// Makes `rel` a symbolic link to `to`.
  std::string link(const std::string &rel, const std::string &to) const {
    std::string full = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    if (symlink(to.c_str(), full.c_str()) != 0)
      ADD_FAILURE() << "cannot link " << full;
    return full;
  }

 private:
  std::string path_;
};

/// Holds a string from the libraries and frees it.
struct Owned {
  char *text;
  explicit Owned(char *t) : text(t) {}
  ~Owned() { std::free(text); }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  bool null() const { return text == nullptr; }
  std::string str() const { return text != nullptr ? text : "(null)"; }
};

/// Sets an environment variable (or unsets it, for null) for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  bool had_ = false;
  std::string old_;
};

/// Changes the working directory for a scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string &dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

#endif
