/*
 * Gives the process-layer tests private directories, checks for leftovers after each test, and a
 * backend that records calls and fails on demand. The root directory is made during start-up and
 * TMPDIR is pointed into it; SetUp then makes a work directory and notes the open descriptors,
 * which TearDown compares again. create_probed installs probe_ops and stores the address of the
 * test's backend_probe in the handle. Through it most probe functions log a call, apply a
 * requested fault or pass the call on to pex_unix_ops. The probe must therefore outlive the
 * handle.
 */
#include "tests/pex/process_test.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

// The literals are joined at compile time, so ZOR_TEST_HELPERS_DIR has to be a string literal.
std::string helper_path(const std::string &name) { return ZOR_TEST_HELPERS_DIR "/" + name; }

word_vector::word_vector(std::initializer_list<std::string> words)
    : word_vector(std::vector<std::string>(words)) {}

// The pointers refer to the text inside words_, so they are taken once it is filled. Adding or
// changing words later could leave them dangling.
word_vector::word_vector(std::vector<std::string> words) : words_(std::move(words)) {
  for (std::string &word : words_)
    pointers_.push_back(word.data());
  // The null entry ends the list, as the exec functions require.
  pointers_.push_back(nullptr);
}

// A file that cannot be opened gives an empty string, just like an empty file; use file_exists to
// tell them apart.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary, so the data is flushed and the file closed before the function
// returns. Existing content is replaced.
void write_file(const std::string &path, const std::string &data) {
  std::ofstream(path, std::ios::binary) << data;
}

// access follows links, so a symbolic link to nothing counts as missing.
bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Sorted, because readdir promises no order. A directory that cannot be opened gives an empty
// list.
std::vector<std::string> dir_entries(const std::string &path) {
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr)
    return names;
  while (dirent *entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// "a\nb" and "a\nb\n" both give two lines: a last line counts with or without its newline.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Maps each open descriptor to what it refers to, so comparing two maps finds leaks, closed
// descriptors and numbers reused for something else.
std::map<int, std::string> open_fds() {
  std::map<int, std::string> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return fds;
  // Listing the directory opens a descriptor of its own, which must not appear in the result.
  int own = dirfd(dir);
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    int fd = std::atoi(entry->d_name);
    if (fd == own)
      continue;
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty target.
    ssize_t length = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target,
                              sizeof target - 1);
    fds[fd] = std::string(target, length < 0 ? 0 : static_cast<std::size_t>(length));
  }
  closedir(dir);
  return fds;
}

// Looks upwards from 900 for a closed number: if 900 is open, 901 is tried. Nothing reserves the
// result, so it holds only until something opens that number.
int unused_fd() {
  int fd = 900;
  while (fcntl(fd, F_GETFD) != -1)
    ++fd;
  return fd;
}

// "== child", "0 /dev/null", "== end" give one listing named "child" that maps 0 to "/dev/null".
// Lines outside a block are ignored.
std::vector<fd_listing> parse_fd_listings(const std::string &text) {
  std::vector<fd_listing> listings;
  bool inside = false;
  for (const std::string &line : split_lines(text)) {
    // Has to be tested first, since "== end" also begins with the "== " that opens a block.
    if (line == "== end") {
      inside = false;
    } else if (line.rfind("== ", 0) == 0) {
      listings.push_back({line.substr(3), {}});
      inside = true;
    } else if (inside) {
      std::size_t space = line.find(' ');
      listings.back().fds[std::atoi(line.substr(0, space).c_str())] = line.substr(space + 1);
    }
  }
  return listings;
}

redirect_fd::redirect_fd(int fd, const std::string &path, int open_flags)
    : fd_(fd), saved_(dup(fd)) {
  // Text still buffered belongs to the old target and would otherwise end up in the new file.
  std::fflush(nullptr);
  int opened = open(path.c_str(), open_flags, 0666);
  EXPECT_GE(opened, 0) << path;
  dup2(opened, fd);
  // fd now refers to the file by itself, so the first descriptor would only be a leak.
  close(opened);
}

redirect_fd::~redirect_fd() {
  // Sends what was printed during the redirection to the file before the old target comes back.
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
}

signal_disposition::signal_disposition(int signal, void (*handler)(int)) : signal_(signal) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  // Remembered so that the destructor does not install a saved_ that sigaction never filled in.
  installed_ = sigaction(signal, &action, &saved_) == 0;
  EXPECT_TRUE(installed_) << "sigaction " << signal << ": " << std::strerror(errno);
}

signal_disposition::~signal_disposition() {
  if (installed_)
    sigaction(signal_, &saved_, nullptr);
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return std::remove(path);
}

static void remove_tree(const std::string &path) {
  // FTW_DEPTH visits a directory after its contents, so it is empty when removed. FTW_PHYS does
  // not follow links, which keeps their targets outside the tree untouched.
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

namespace {

// The directory of the whole test program; TMPDIR points into it before any
// test runs, so that every temporary file the process layer makes can be
// seen, and must be gone, at the end of each test.
struct test_root {
  std::string path;
  std::string temp;
  test_root() {
    const char *base = std::getenv("TMPDIR");
    std::string name = std::string(base != nullptr ? base : "/tmp") + "/zor-pex-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, hence the writable name.data().
    if (mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = name;
    // Kept apart from the work directories, so that whatever TearDown finds here is a leftover.
    temp = path + "/tmp";
    mkdir(temp.c_str(), 0700);
    setenv("TMPDIR", temp.c_str(), 1);
  }
  ~test_root() { remove_tree(path); }
};

test_root &root() {
  // Built on first use, so it is ready even if another file's start-up code asks for it first.
  static test_root the_root;
  return the_root;
}

// Made at start-up, before the first temporary file.
const test_root &made_early = root();

} // namespace

const std::string &temp_dir() { return root().temp; }

void ProcessTest::SetUp() {
  std::string name = root().path + "/work-XXXXXX";
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  work_dir_ = name;
  fds_at_start_ = open_fds();
}

// A suffix is kept as it is, while a name is placed in the work directory. The has_ flags keep a
// null argument distinct from an empty text.
input_naming ProcessTest::name_input(const char *prefix, const char *in_name,
                                     int stage_flags) const {
  input_naming names;
  names.has_prefix = prefix != nullptr;
  names.has_in_name = in_name != nullptr;
  if (prefix != nullptr)
    names.prefix_text = work(prefix);
  if (in_name != nullptr)
    names.in_name_text = (stage_flags & PEX_NAME_IS_SUFFIX) != 0 ? in_name : work(in_name);
  return names;
}

void ProcessTest::TearDown() {
  EXPECT_EQ(open_fds(), fds_at_start_) << "descriptors left open or closed";
  errno = 0;
  // Here 0 means a child is still running and a positive number one that had ended uncollected;
  // only -1 with ECHILD means that there is none.
  pid_t left = waitpid(-1, nullptr, WNOHANG);
  EXPECT_TRUE(left == -1 && errno == ECHILD) << "a child process is left: " << left;
  std::vector<std::string> temps = dir_entries(temp_dir());
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(temps.empty()) << "temporary file left: " << temps.front();
  // Removed after being reported, so that the next test is not blamed for them.
  for (const std::string &name : temps)
    std::remove((temp_dir() + "/" + name).c_str());
  remove_tree(work_dir_);
}

// Relies on backend_data, which create_probed sets after the handle is made; no probe function may
// run before that.
static backend_probe &probe_of(pex_handle *handle) {
  return *static_cast<backend_probe *>(handle->backend_data);
}

static int probe_open_for_read(pex_handle *handle, const char *name, int binary) {
  probe_of(handle).calls.push_back(std::string("open_for_read ") + name);
  return pex_unix_ops.open_for_read(handle, name, binary);
}

static int probe_open_for_write(pex_handle *handle, const char *name, int binary) {
  backend_probe &probe = probe_of(handle);
  probe.calls.push_back(std::string("open_for_write ") + name);
  // Pretends success with a closed descriptor, so the error appears only when the descriptor is
  // used. An empty name switches this off.
  if (!probe.bogus_write_name.empty() && name == probe.bogus_write_name)
    return unused_fd();
  return pex_unix_ops.open_for_write(handle, name, binary);
}

static pid_t probe_spawn_child(pex_handle *handle, int stage_flags, const char *executable,
                               char *const *argv, char *const *env, int in_fd, int out_fd,
                               int err_fd, int child_close_fd, const char **fail_text,
                               int *fail_errno) {
  backend_probe &probe = probe_of(handle);
  probe.calls.push_back("spawn_child " + std::to_string(in_fd) + " " + std::to_string(out_fd) +
                        " " + std::to_string(err_fd) + " " + std::to_string(child_close_fd));
  if (probe.fail_spawn) {
    *fail_text = "vfork";
    *fail_errno = probe.fault_errno;
    return -1;
  }
  return pex_unix_ops.spawn_child(handle, stage_flags, executable, argv, env, in_fd, out_fd, err_fd,
                                  child_close_fd, fail_text, fail_errno);
}

static int probe_close_fd(pex_handle *handle, int fd) {
  probe_of(handle).calls.push_back("close_fd " + std::to_string(fd));
  return pex_unix_ops.close_fd(handle, fd);
}

static int probe_wait_child(pex_handle *handle, pid_t pid, int *status, pex_usage *usage,
                            int terminate, const char **fail_text, int *fail_errno) {
  backend_probe &probe = probe_of(handle);
  probe.calls.push_back("wait_child");
  probe.wait_pids.push_back(pid);
  probe.wait_usage_given.push_back(usage != nullptr);
  probe.wait_terminate.push_back(terminate);
  if (probe.before_wait != nullptr)
    probe.before_wait();
  // The real wait comes before the simulated failure, so the child is collected and TearDown does
  // not find it.
  int result =
      pex_unix_ops.wait_child(handle, pid, status, usage, terminate, fail_text, fail_errno);
  // A negative stage switches the fault off. The pid was logged above, so a count of 1 means its
  // first wait; later waits return the real result.
  if (probe.failing_wait_stage >= 0 && probe.failing_wait_stage < handle->stage_count &&
      pid == handle->stage_pids[probe.failing_wait_stage] &&
      std::count(probe.wait_pids.begin(), probe.wait_pids.end(), pid) == 1) {
    *status = 0;
    *fail_text = "wait";
    *fail_errno = probe.fault_errno;
    return -1;
  }
  if (result == 0)
    probe.wait_statuses.push_back(*status);
  return result;
}

static int probe_create_pipe(pex_handle *handle, int *fds, int binary) {
  backend_probe &probe = probe_of(handle);
  probe.calls.push_back("create_pipe");
  // Calls count from 0, so a failing_pipe_call of 1 makes the second pipe fail. Failed calls are
  // counted too.
  if (probe.pipe_calls++ == probe.failing_pipe_call) {
    errno = probe.fault_errno;
    return -1;
  }
  int result = pex_unix_ops.create_pipe(handle, fds, binary);
  // Only the read end is replaced by a closed number; the write end stays real, and the library
  // still has to close it.
  if (result == 0 && probe.bogus_pipe_read_end) {
    close(fds[0]);
    fds[0] = unused_fd();
  }
  return result;
}

static std::FILE *probe_read_stream(pex_handle *handle, int fd, int binary) {
  backend_probe &probe = probe_of(handle);
  probe.calls.push_back("read_stream " + std::to_string(fd));
  // The simulated failure leaves fd open, so closing it remains the library's task.
  if (probe.fail_read_stream) {
    errno = probe.fault_errno;
    return nullptr;
  }
  return pex_unix_ops.read_stream(handle, fd, binary);
}

static std::FILE *probe_write_stream(pex_handle *handle, int fd, int binary) {
  backend_probe &probe = probe_of(handle);
  probe.calls.push_back("write_stream " + std::to_string(fd));
  if (probe.fail_write_stream) {
    errno = probe.fault_errno;
    return nullptr;
  }
  return pex_unix_ops.write_stream(handle, fd, binary);
}

// Only counts the call and passes nothing on to pex_unix_ops.
static void probe_release(pex_handle *handle) { ++probe_of(handle).release_calls; }

// Filled in by position, so the order must follow the fields of pex_backend_ops.
const pex_backend_ops probe_ops = {
    probe_open_for_read, probe_open_for_write, probe_spawn_child,  probe_close_fd, probe_wait_child,
    probe_create_pipe,   probe_read_stream,    probe_write_stream, probe_release,
};

// Only the address is stored, so a test can switch faults on or clear the log while the handle is
// in use.
pex_handle *create_probed(int object_flags, const char *temp_prefix, backend_probe &probe) {
  pex_handle *handle = pex_create_with_ops(object_flags, "zor-test", temp_prefix, &probe_ops);
  handle->backend_data = &probe;
  return handle;
}
