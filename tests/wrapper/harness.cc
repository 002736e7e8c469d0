/*
 * Starts programs under controlled conditions, collects what they leave behind, and builds the
 * directories they run in. run() gives start() two files in a scratch directory, waits for the
 * child and reads the files back; a caller of start() has to do its own waiting. A child that
 * can't be set up reports this only by exit code: 125 for the change of user, 126 for other steps,
 * 127 for a failed exec. The fake tool's log is parsed one record at a time, by a parser that
 * read_record and read_records share.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

const std::vector<std::string> &emulator() {
  // Worked out once, on first use. "emu;-x;y" gives three words, and an empty setting gives none,
  // which makes start() run programs directly.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> result;
    std::string text = ZOR_TEST_EMULATOR;
    std::size_t start = 0;
    while (!text.empty()) {
      std::size_t end = text.find(';', start);
      // For the last word `end` is npos, and substr cuts the oversized length to what is left.
      result.push_back(text.substr(start, end - start));
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    // Found along the test's own PATH, whatever PATH a program is given.
    if (!result.empty() && result[0].find('/') == std::string::npos) {
      std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
      for (std::size_t pos = 0; pos <= path.size();) {
        // Without a further colon `end` becomes the size, so the last element is tried too and the
        // next `pos` ends the loop.
        std::size_t end = std::min(path.find(':', pos), path.size());
        fs::path candidate = fs::path(path.substr(pos, end - pos)) / result[0];
        if (access(candidate.c_str(), X_OK) == 0) {
          result[0] = candidate.string();
          break;
        }
        pos = end + 1;
      }
    }
    return result;
  }();
  return words;
}

fs::path fake_tool() { return fs::path(ZOR_TEST_HELPERS_DIR) / "zor-fake-tool"; }

// Everything the child needs is made before fork: afterwards it only
// calls what is safe there.
pid_t start(const run_request &request, const std::string &out_file, const std::string &err_file) {
  std::vector<std::string> words;
  std::string exec_path = request.program;
  // Separate from exec_path, so a test can give a program a slot 0 that differs from the file
  // being run.
  std::string slot0 = request.argv0.value_or(request.program);
  if (request.emulated && !emulator().empty()) {
    words = emulator();
    // Slot 0 of this exec belongs to the emulator, so the program's own is handed over with the
    // emulator's -0 option.
    words.push_back("-0");
    words.push_back(slot0);
    words.push_back(request.program);
    exec_path = words[0];
  } else {
    words.push_back(slot0);
  }
  words.insert(words.end(), request.args.begin(), request.args.end());
  // Points into the strings of `words`, which must not change from here on. The same goes for envp
  // and env_text.
  std::vector<char *> argv;
  for (auto &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Compares whole names, so a change to PATH leaves PATHEXT alone. Changed variables are
    // dropped here and only those with a value are added again below, which is how an unset one
    // disappears.
    std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (auto &[n, v] : request.env)
      changed = changed || n == name;
    if (!changed)
      env_text.push_back(entry);
  }
  for (auto &[n, v] : request.env)
    if (v)
      env_text.push_back(n + "=" + *v);
  std::vector<char *> envp;
  for (auto &e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  // Set on both sides, so that the group is there when either goes on.
  if (pid > 0 && request.own_group)
    setpgid(pid, pid);
  // Also returns -1 to the caller when the fork failed.
  if (pid != 0)
    return pid;
  if (request.own_group && setpgid(0, 0) != 0)
    _exit(126);
  int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    _exit(126);
  close(out);
  close(err);
  // Comes after the output files are opened, so their relative names still refer to the test's
  // directory. A relative program path is looked up from the new one.
  if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0)
    _exit(126);
  if (request.core_limit) {
    rlimit limit{*request.core_limit, *request.core_limit};
    if (setrlimit(RLIMIT_CORE, &limit) != 0)
      _exit(126);
  }
  // Set before the user changes, while the process may still raise a hard limit.
  if (request.process_limit) {
    rlimit limit{*request.process_limit, *request.process_limit};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0)
      _exit(126);
  }
  // The user goes last: once root is given up, the group calls would be refused.
  if (request.user && (setgroups(0, nullptr) != 0 || setgid(*request.user) != 0 || setuid(*request.user) != 0))
    _exit(125);
  // Has to follow the dup2 calls, which would open 1 and 2 again.
  for (int fd : request.closed_fds)
    close(fd);
  // An ignored signal stays ignored across exec, whereas a handler would be reset.
  if (request.sigchld_ignored) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGCHLD, &ignore, nullptr) != 0)
      _exit(126);
  }
  execve(exec_path.c_str(), argv.data(), envp.data());
  _exit(127);
}

run_result run(const run_request &request) {
  temp_dir scratch("zor-run");
  std::string out = scratch / "out", err = scratch / "err";
  pid_t pid = start(request, out, err);
  run_result result;
  // The status keeps its default of -1, since there is no child to wait for.
  if (pid < 0)
    return result;
  // A signal that interrupts the wait doesn't end the child, so the wait is taken up again.
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

std::string describe_status(int status) {
  if (WIFEXITED(status))
    return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status));
  // Takes what neither exited nor was killed, such as a stopped child or the -1 of a failed start.
  return "status " + std::to_string(status);
}

// The record that starts at `pos` of `text`; `pos` moves past it.
static std::optional<tool_record> parse_record(const std::string &text, std::size_t &pos) {
  tool_record record;
  if (text.compare(pos, 5, "argc ") != 0)
    return std::nullopt;
  long count = std::strtol(text.c_str() + pos + 5, nullptr, 10);
  std::size_t end = text.find('\n', pos);
  if (end == std::string::npos)
    return std::nullopt;
  pos = end + 1;
  for (long i = 0; i < count; ++i) {
    if (text.compare(pos, 4, "arg ") != 0)
      return std::nullopt;
    char *after = nullptr;
    // The length decides where the text ends, so an argument may contain newlines. For "arg
    // 2:ab\n" at 0, `after` is at the colon (5), `body` is 6 and the next line starts at 6 + 2 + 1
    // = 9.
    unsigned long length = std::strtoul(text.c_str() + pos + 4, &after, 10);
    std::size_t body = static_cast<std::size_t>(after - text.c_str()) + 1;
    record.argv.push_back(text.substr(body, length));
    pos = body + length + 1;
  }
  if (text.compare(pos, 4, "fds ") != 0)
    return std::nullopt;
  record.fds = text.substr(pos + 4, 3);
  // "fds 101\n" is eight characters, which leaves `pos` at the next record.
  pos += 8;
  return record;
}

// Gives the first record only. A missing log and a damaged record both yield no value.
std::optional<tool_record> read_record(const fs::path &log) {
  if (!fs::exists(log))
    return std::nullopt;
  std::string text = read_file(log);
  std::size_t pos = 0;
  return parse_record(text, pos);
}

std::vector<tool_record> read_records(const fs::path &log) {
  std::string text = read_file(log);
  std::vector<tool_record> records;
  for (std::size_t pos = 0; pos < text.size();) {
    auto record = parse_record(text, pos);
    // One damaged record discards those before it too, so a caller never gets a partial list.
    if (!record)
      return {};
    records.push_back(*record);
  }
  return records;
}

std::string read_file(const fs::path &path) {
  // A file that can't be opened reads as "", so callers that must tell missing from empty check
  // for existence themselves.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &path, const std::string &text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  {
    // The inner block closes the stream, so the text is written out before the permissions change,
    // which may take away write access.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::permissions(path, perms);
}

void copy_program(const fs::path &from, const fs::path &to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // Set outright, so the copy can be executed whatever mode the source has.
  fs::permissions(to, fs::perms(0755));
}

temp_dir::temp_dir(const std::string &tag) {
  // An empty TMPDIR counts as unset; otherwise the directory would land in the root.
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                        tag + ".XXXXXX";
  // Replaces the X's in `pattern` itself, so the string then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr)
    std::abort();
  // Only possible once the directory exists. Tests can then compare paths as text even if the
  // temporary directory is reached through a link.
  path_ = fs::canonical(pattern);
}

temp_dir::~temp_dir() {
  // The error_code form doesn't throw, which a destructor must not do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path tree_bin_dir(const fs::path &root) { return root / "bin/bin"; }
fs::path tree_plugin_dir(const fs::path &root) { return root / "bin/bin/zor/ulmatra/4.8.3"; }
fs::path tree_lib_dir(const fs::path &root) { return root / "lib/zor/ulmatra/4.8.3"; }
fs::path tree_tool_dir(const fs::path &root) { return root / "ulmatra/bin"; }

void make_tree(const fs::path &root, const fs::path &wrapper_dir, const tree_parts &parts) {
  // Made whatever `parts` says, so that leaving out a part removes the files but not their
  // directory.
  fs::create_directories(tree_bin_dir(root));
  fs::create_directories(tree_plugin_dir(root));
  fs::create_directories(tree_tool_dir(root));
  if (parts.wrappers)
    for (const char *name : {"zor-ar", "zor-nm", "zor-ranlib"})
      copy_program(wrapper_dir / name, tree_bin_dir(root) / name);
  if (parts.plugin)
    write_file(tree_plugin_dir(root) / "liblto_plugin.so", "not really a plugin\n");
  if (parts.tools)
    for (const char *name : {"ar", "nm", "ranlib"})
      copy_program(fake_tool(), tree_tool_dir(root) / name);
  // Leaving this out also hides the tools from a search that goes through
  // lib/zor/ulmatra/4.8.3/../../../../, even when they are installed.
  if (parts.lib_dir)
    fs::create_directories(tree_lib_dir(root));
}
