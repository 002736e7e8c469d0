// Test support for the wrapper programs: starting programs (through the
// cross build's emulator when they are programs of this build), reading
// the fake tool's record, and laying out installation trees.
#ifndef ZOR_TESTS_WRAPPER_HARNESS_H
#define ZOR_TESTS_WRAPPER_HARNESS_H

#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

struct run_request {
  std::string program;
  std::vector<std::string> args;
  /// Slot 0 as passed to the program; the program's path by default.
  std::optional<std::string> argv0;
  /// A program of this build (started through the emulator, if any), or
  /// a host program such as a real or fake tool.
  bool emulated = true;
  /// Changes to the inherited environment: set to a value, or unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string cwd;
  std::vector<int> closed_fds;
  std::optional<rlim_t> core_limit;
  /// Run as this user and group (with no supplementary groups), under
  /// this limit of processes; needs root.
  std::optional<uid_t> user;
  std::optional<rlim_t> process_limit;
  /// Started with SIGCHLD ignored, as some parents leave it.
  bool sigchld_ignored = false;
  /// Started as the leader of a process group of its own.
  bool own_group = false;
};

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the program to its end, standard output and error captured.
run_result run(const run_request &request);
/// The same, without waiting: returns the child's process id; its output
/// and error go to the named files.
pid_t start(const run_request &request, const std::string &out_file, const std::string &err_file);
/// A readable account of a wait status, for failure messages.
std::string describe_status(int status);

/// What the fake tool recorded: its argument vector and which of the
/// descriptors 0, 1, 2 were open ("101" means 1 was closed).
struct tool_record {
  std::vector<std::string> argv;
  std::string fds;
};
std::optional<tool_record> read_record(const fs::path &log);
/// Every record of a log that the fake tool appended to, in order; empty
/// when the log is missing or a record is damaged.
std::vector<tool_record> read_records(const fs::path &log);

std::string read_file(const fs::path &path);
void write_file(const fs::path &path, const std::string &text, fs::perms perms = fs::perms(0644));
void copy_program(const fs::path &from, const fs::path &to);

/// A fresh directory under the temporary directory, removed with its
/// contents when the object goes; its path has no symbolic links.
class temp_dir {
public:
  explicit temp_dir(const std::string &tag = "zor-wrapper-test");
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

private:
  fs::path path_;
};

/// Directories of an installation tree rooted at `root`, as the wrappers
/// find them there.
fs::path tree_bin_dir(const fs::path &root);
fs::path tree_plugin_dir(const fs::path &root);
fs::path tree_lib_dir(const fs::path &root);
fs::path tree_tool_dir(const fs::path &root);

struct tree_parts {
  bool wrappers = true;
  bool plugin = true;
  bool tools = true;
  bool lib_dir = true;
};
/// Lays out a tree: the wrappers `wrapper_dir` holds, the fake tool as the
/// target's ar, nm and ranlib, a plugin file, and the target's library
/// directory (empty).
void make_tree(const fs::path &root, const fs::path &wrapper_dir, const tree_parts &parts = {});

/// The fake tool's path, and the emulator's words ("" natively).
fs::path fake_tool();
const std::vector<std::string> &emulator();

#endif
