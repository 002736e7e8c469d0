// Shared by the process-layer tests: paths of the helper programs, argument
// vectors, files and descriptors, a back-end table that records and injects
// faults, and a fixture that checks every test leaves no descriptor, child
// or temporary file behind.
#ifndef ZOR_TESTS_PEX_PROCESS_TEST_H
#define ZOR_TESTS_PEX_PROCESS_TEST_H

#include <gtest/gtest.h>

#include <csignal>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "pex/pex.h"

/// Full path of a helper program (tests/helpers).
std::string helper_path(const std::string &name);

/// An argument or environment vector: owned strings and the null-ended
/// array of pointers to them.
class word_vector {
public:
  word_vector(std::initializer_list<std::string> words);
  explicit word_vector(std::vector<std::string> words);
  word_vector(const word_vector &) = delete;
  word_vector &operator=(const word_vector &) = delete;
  char *const *get() const { return pointers_.data(); }

private:
  std::vector<std::string> words_;
  std::vector<char *> pointers_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool file_exists(const std::string &path);
/// Names in a directory, sorted, without "." and "..".
std::vector<std::string> dir_entries(const std::string &path);
/// Lines of a text, without their newlines.
std::vector<std::string> split_lines(const std::string &text);

/// The process's open descriptors and what each refers to.
std::map<int, std::string> open_fds();
/// A descriptor number that is not open.
int unused_fd();

/// The directory the process layer makes its temporary files in (TMPDIR of
/// the test program, set before anything is run).
const std::string &temp_dir();

/// One block of list-fds output: its label and descriptors.
struct fd_listing {
  std::string label;
  std::map<int, std::string> fds;
};
/// The blocks of list-fds output in `text`, in order.
std::vector<fd_listing> parse_fd_listings(const std::string &text);

/// Points descriptor `fd` of this process at a file for the object's life.
class redirect_fd {
public:
  redirect_fd(int fd, const std::string &path, int open_flags);
  ~redirect_fd();
  redirect_fd(const redirect_fd &) = delete;
  redirect_fd &operator=(const redirect_fd &) = delete;

private:
  int fd_;
  int saved_;
};

/// Handles `signal` with `handler` (or SIG_IGN, SIG_DFL) for the object's
/// life, without SA_RESTART, and puts the earlier disposition back however
/// the scope is left: an assertion that returns early leaves no signal
/// handled otherwise for the tests after it.
class signal_disposition {
public:
  signal_disposition(int signal, void (*handler)(int));
  ~signal_disposition();
  signal_disposition(const signal_disposition &) = delete;
  signal_disposition &operator=(const signal_disposition &) = delete;
  /// False when the disposition could not be changed (and the test failed).
  bool installed() const { return installed_; }

private:
  int signal_;
  struct sigaction saved_;
  bool installed_;
};

/// What a handle over probe_ops did and which faults it is to inject;
/// attached through the handle's backend_data. Every operation not faulted
/// is that of pex_unix_ops.
struct backend_probe {
  std::vector<std::string> calls;
  /// create_pipe fails (with fault_errno) on this call, counted from 0.
  int failing_pipe_call = -1;
  int fault_errno = EMFILE;
  /// create_pipe hands out an unopened descriptor number as the read end.
  bool bogus_pipe_read_end = false;
  /// open_for_write of this name returns an unopened descriptor number.
  std::string bogus_write_name;
  /// spawn_child fails with "vfork" and fault_errno, starting nothing.
  bool fail_spawn = false;
  /// write_stream fails with fault_errno.
  bool fail_write_stream = false;
  /// read_stream fails with fault_errno.
  bool fail_read_stream = false;
  /// Called just before each wait_child goes to the back-end, or null.
  void (*before_wait)() = nullptr;
  /// The first wait_child of this stage (its index in start order) reaps
  /// the child, then fails with "wait" and fault_errno, as a wait does once
  /// the process is no longer ours. A later one goes to the back-end.
  int failing_wait_stage = -1;

  int pipe_calls = 0;
  int release_calls = 0;
  /// One per wait_child call: the process waited for, whether a usage
  /// record was passed, whether it was to be terminated.
  std::vector<pid_t> wait_pids;
  std::vector<bool> wait_usage_given;
  std::vector<int> wait_terminate;
  /// The status each successful wait_child stored.
  std::vector<int> wait_statuses;
};
extern const pex_backend_ops probe_ops;

/// A handle over probe_ops reporting to `probe`.
pex_handle *create_probed(int object_flags, const char *temp_prefix, backend_probe &probe);

/// The names a case hands to pex_create and pex_open_input_file: a
/// temporary prefix in the test's directory, or none; an input name, which
/// is a suffix with PEX_NAME_IS_SUFFIX and else a file in the test's
/// directory, or none.
struct input_naming {
  std::string prefix_text, in_name_text;
  bool has_prefix, has_in_name;
  const char *prefix() const { return has_prefix ? prefix_text.c_str() : nullptr; }
  const char *in_name() const { return has_in_name ? in_name_text.c_str() : nullptr; }
};

/// Each test gets a fresh directory of its own and must end with the
/// descriptors it began with, no child process and no temporary file left.
class ProcessTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  /// A path in this test's own directory.
  std::string work(const std::string &name) const { return work_dir_ + "/" + name; }
  /// `prefix` and `in_name` (either may be null) as input_naming says.
  input_naming name_input(const char *prefix, const char *in_name, int stage_flags) const;

  std::string work_dir_;
  std::map<int, std::string> fds_at_start_;
};

#endif
