// The POSIX back-end: a child that cannot exec and its report, the
// child's descriptors and environment, waiting with and without resource
// usage, and the simple file and stream operations.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/error_text.h"
#include "tests/pex/process_test.h"

namespace {

using UnixOpsTest = ProcessTest;

// A child ended by a signal gives -1, which matches no real exit code, since WEXITSTATUS yields 0
// to 255.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Picks the one place that must hold the report; the switch closing the test also expects the
// output file to be empty when the report belongs elsewhere.
enum class report_in { err_file, out_file, err_pipe };

struct exec_failure_case {
  const char *what;
  int stage_flags;
  const char *executable; // "{work}" is the test's directory
  std::vector<std::string> env; // empty: the parent's
  const char *err_name;         // null: none; "{work}" as above
  report_in where;
  // The call named in the report, after the quoted program: "execvp" goes with PEX_PATH_LOOKUP,
  // "execv" with its absence.
  const char *step;
  int errnum;
  // 255 when the report got out, 254 when writing the report failed as well.
  int exit;
};

// The cases share {work}/out and {work}/err, so their order matters. The merged case follows one
// that filled the error file and expects it empty, and the pipe case follows one that filled the
// output file, so both files must be truncated for each stage.
const exec_failure_case exec_failure_cases[] = {
    {"missing program", 0, "/nonexistent/zor-prog", {}, "{work}/err", report_in::err_file,
     "execv", ENOENT, 255},
    {"missing program along PATH", PEX_PATH_LOOKUP, "zor-no-such-program",
     {"PATH=/nonexistent:/nonexistent-too"}, "{work}/err", report_in::err_file, "execvp", ENOENT,
     255},
    {"file without execute permission", 0, "{work}/plain", {}, "{work}/err",
     report_in::err_file, "execv", EACCES, 255},
    {"report merged into the output", PEX_MERGE_STDERR, "/nonexistent/zor-prog", {},
     "{work}/err", report_in::out_file, "execv", ENOENT, 255},
    {"report through the error pipe", PEX_STDERR_TO_PIPE | PEX_PATH_LOOKUP,
     "/nonexistent/zor-prog", {}, nullptr, report_in::err_pipe, "execvp", ENOENT, 255},
    // Every write of the report fails with ENOSPC.
    {"report that cannot be written", 0, "/nonexistent/zor-prog", {}, "/dev/full",
     report_in::err_file, "execv", ENOENT, 254},
};

// Replaces the first "{work}" only, 6 being its length; a text without it, such as "/dev/full",
// comes back unchanged.
std::string expand(const std::string &text, const std::string &work_dir) {
  std::string result = text;
  std::size_t at = result.find("{work}");
  if (at != std::string::npos)
    result.replace(at, 6, work_dir);
  return result;
}

TEST_F(UnixOpsTest, ChildThatCannotExecReportsAndExits) {
  write_file(work("plain"), "not a program\n");
  // With no execute bit set for anyone the exec fails with EACCES, even for root, while the
  // missing programs give ENOENT.
  chmod(work("plain").c_str(), 0644);
  for (const exec_failure_case &c : exec_failure_cases) {
    SCOPED_TRACE(c.what);
    std::string executable = expand(c.executable, work_dir_);
    std::string err_name = c.err_name != nullptr ? expand(c.err_name, work_dir_) : "";
    word_vector argv{"zor-prog", "an argument"};
    word_vector env(c.env);
    pex_handle *handle = pex_create(0, "zor-test", nullptr);
    int fail_errno = 0;
    // A vfork child shares the parent's memory, so an environment installed for the child must not
    // remain in the parent's environ after the call.
    char **parent_environ = environ;
    // The stage counts as started although its program cannot run: the exec fails in the child, so
    // the parent learns of it only through the report and the exit status.
    EXPECT_EQ(pex_add_stage_env(handle, PEX_FINAL_STAGE | c.stage_flags, executable.c_str(),
                                argv.get(), c.env.empty() ? nullptr : env.get(),
                                work("out").c_str(),
                                c.err_name != nullptr ? err_name.c_str() : nullptr, &fail_errno),
              nullptr);
    EXPECT_EQ(environ, parent_environ);
    std::string from_pipe;
    if (c.where == report_in::err_pipe) {
      std::FILE *errors = pex_open_error_reader(handle, 0);
      ASSERT_NE(errors, nullptr);
      // Reads up to end of file, which comes once no process holds the writing end, so the whole
      // report is in hand before the status is asked for.
      for (int ch; (ch = std::fgetc(errors)) != EOF;)
        from_pipe += static_cast<char>(ch);
    }
    int status = -1;
    EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
    EXPECT_EQ(exit_code(status), c.exit);
    pex_destroy(handle);

    // The prefix is the name given to pex_create, and the quoted program is the executable path,
    // not argv[0]. The first case gives "zor-test: error trying to exec '/nonexistent/zor-prog':
    // execv: " and the text for ENOENT.
    std::string report = "zor-test: error trying to exec '" + executable + "': " + c.step +
                         ": " + error_text(c.errnum) + "\n";
    std::string out = read_file(work("out"));
    // /dev/full must not be read back: it supplies zero bytes without end.
    std::string err = c.err_name != nullptr && err_name != "/dev/full" ? read_file(err_name) : "";
    switch (c.where) {
    case report_in::err_file:
      EXPECT_EQ(out, "");
      if (err_name != "/dev/full")
        EXPECT_EQ(err, report);
      break;
    case report_in::out_file:
      EXPECT_EQ(out, report);
      EXPECT_EQ(err, "");
      break;
    case report_in::err_pipe:
      EXPECT_EQ(out, "");
      EXPECT_EQ(from_pipe, report);
      break;
    }
  }
}

// The descriptor the child is told to close is closed in the child only.
TEST_F(UnixOpsTest, ChildClosesTheDescriptorItMustNotKeep) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int out = open(work("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GT(out, 2);
  pex_handle *handle = pex_create(PEX_PIPES, "zor-test", nullptr);
  word_vector argv{"list-fds", "child"};
  const char *fail_text = nullptr;
  int fail_errno = 0;
  // Input 0 and errors 2 are the parent's own descriptors, out is handed over, and fds[0] is the
  // one the child must close before it runs the program.
  pid_t pid = pex_unix_ops.spawn_child(handle, 0, helper_path("list-fds").c_str(), argv.get(),
                                       nullptr, 0, out, 2, fds[0], &fail_text, &fail_errno);
  ASSERT_GT(pid, 0);
  // The parent closed the output it handed over and kept the other one.
  EXPECT_EQ(fcntl(out, F_GETFD), -1);
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  int status = -1;
  EXPECT_EQ(pex_unix_ops.wait_child(handle, pid, &status, nullptr, 0, &fail_text, &fail_errno), 0);
  EXPECT_EQ(exit_code(status), 0);
  std::vector<fd_listing> listings = parse_fd_listings(read_file(work("out")));
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0].fds.count(fds[0]), 0u);
  // The control for the check above: both ends come from a plain pipe() without close-on-exec, so
  // fds[0] can be absent only because the child closed it.
  EXPECT_EQ(listings[0].fds.count(fds[1]), 1u) << "an ordinary descriptor is inherited";
  close(fds[0]);
  close(fds[1]);
  pex_destroy(handle);
}

// A child that fails closing the descriptor it must not keep reports
// "close"; the parent sees only the exit status.
TEST_F(UnixOpsTest, ChildThatCannotCloseReports) {
  backend_probe probe;
  probe.bogus_pipe_read_end = true;
  pex_handle *handle = create_probed(PEX_PIPES, nullptr, probe);
  std::string program = helper_path("emit-and-exit");
  word_vector argv{"emit-and-exit", "0"};
  int fail_errno = 0;
  // Flags of 0 leave out PEX_FINAL_STAGE, so the output goes to a pipe whose reading end the child
  // must close. The probe makes that number a bogus one, hence EBADF.
  EXPECT_EQ(pex_add_stage(handle, 0, program.c_str(), argv.get(), nullptr, work("err").c_str(),
                          &fail_errno),
            nullptr);
  int status = -1;
  EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
  // The program was asked to exit with 0, so 255 shows that the child gave up before running it.
  EXPECT_EQ(exit_code(status), 255);
  pex_destroy(handle);
  EXPECT_EQ(read_file(work("err")), "zor-test: error trying to exec '" + program +
                                        "': close: " + error_text(EBADF) + "\n");
}

TEST_F(UnixOpsTest, WaitWithTerminateStopsARunningChildOnly) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  const char *fail_text = nullptr;
  int fail_errno = 0;
  struct {
    word_vector argv;
    bool signalled;
    // The signal number when signalled is set, otherwise the exit code.
    int code;
  } cases[] = {
      {{"sleep-until-killed"}, true, SIGTERM},
      {{"emit-and-exit", "7"}, false, 7},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.argv.get()[0]);
    pid_t pid = pex_unix_ops.spawn_child(handle, 0, helper_path(c.argv.get()[0]).c_str(),
                                         c.argv.get(), nullptr, 0, 1, 2, -1, &fail_text,
                                         &fail_errno);
    ASSERT_GT(pid, 0);
    if (!c.signalled) {
      // Until it has ended, without reaping it.
      siginfo_t info;
      // WNOWAIT leaves the ended child to be reaped by wait_child below. Without this pause the
      // terminate request could reach the child while it still runs, and the status would show
      // SIGTERM instead of 7.
      ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    }
    int status = -1;
    EXPECT_EQ(pex_unix_ops.wait_child(handle, pid, &status, nullptr, 1, &fail_text, &fail_errno),
              0);
    if (c.signalled) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.code);
    } else {
      EXPECT_EQ(exit_code(status), c.code);
    }
  }
  pex_destroy(handle);
}

std::int64_t micros(const timeval &t) { return t.tv_sec * 1000000LL + t.tv_usec; }
// The LL constant makes the product 64 bits wide; in 32 bits it would overflow from 2148 seconds
// on.
std::int64_t micros(std::int32_t sec, std::int32_t usec) { return sec * 1000000LL + usec; }

TEST_F(UnixOpsTest, WaitWithUsageCopiesTheChildsTimes) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  word_vector argv{"burn-cpu", "150"};
  const char *fail_text = nullptr;
  int fail_errno = 0;
  rusage before{}, after{};
  // RUSAGE_CHILDREN counts only children already waited for, so the two readings must enclose
  // wait_child, with no other child reaped between them.
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
  pid_t pid = pex_unix_ops.spawn_child(handle, 0, helper_path("burn-cpu").c_str(), argv.get(),
                                       nullptr, 0, 1, 2, -1, &fail_text, &fail_errno);
  ASSERT_GT(pid, 0);
  // A pair left unwritten would come to -1000001 microseconds, which cannot lie within 1 of a
  // total that does not shrink.
  pex_usage usage{-1, -1, -1, -1};
  int status = -1;
  EXPECT_EQ(pex_unix_ops.wait_child(handle, pid, &status, &usage, 0, &fail_text, &fail_errno), 0);
  EXPECT_EQ(exit_code(status), 0);
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
  // The reaped child is all that the children's totals grew by.
  // (The totals are kept finer and rounded once, the child's times apart.)
  EXPECT_NEAR(micros(usage.user_sec, usage.user_usec),
              micros(after.ru_utime) - micros(before.ru_utime), 1);
  EXPECT_NEAR(micros(usage.sys_sec, usage.sys_usec),
              micros(after.ru_stime) - micros(before.ru_stime), 1);
  // The sums above cannot tell 0 s and 1500000 us from 1 s and 500000 us; only the second form is
  // accepted.
  EXPECT_LT(usage.user_usec, 1000000);
  EXPECT_LT(usage.sys_usec, 1000000);
  // Demands at least 100 ms of user and system time together, so that the comparisons above do not
  // merely match zero with zero.
  EXPECT_GE(micros(usage.user_sec, usage.user_usec) + micros(usage.sys_sec, usage.sys_usec),
            100000);
  pex_destroy(handle);
}

TEST_F(UnixOpsTest, FailedWaitNamesTheStep) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  for (bool with_usage : {false, true}) {
    SCOPED_TRACE(with_usage);
    const char *fail_text = nullptr;
    int fail_errno = 0;
    int status = -1;
    pex_usage usage{};
    // Not a child of this process.
    EXPECT_EQ(pex_unix_ops.wait_child(handle, getpid(), &status, with_usage ? &usage : nullptr, 0,
                                      &fail_text, &fail_errno),
              -1);
    EXPECT_STREQ(fail_text, "wait");
    EXPECT_EQ(fail_errno, ECHILD);
    // The variable started at -1, so the 0 was written by the failing call.
    EXPECT_EQ(status, 0) << "a defined status word";
  }
  pex_destroy(handle);
}

TEST_F(UnixOpsTest, FilesOpenAsAsked) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    // A new name for each mask, because the mode applies only when a file is created. The mask is
    // printed in decimal: 022 gives "made-18".
    std::string name = work("made-" + std::to_string(mask));
    mode_t old_mask = umask(mask);
    int fd = pex_unix_ops.open_for_write(handle, name.c_str(), 0);
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(old_mask);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    // The file is asked for with 0666 and the mask takes bits away: 022 leaves 0644, and 027
    // leaves 0640.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(pex_unix_ops.close_fd(handle, fd), 0);
  }
  write_file(work("full"), "old contents");
  int fd = pex_unix_ops.open_for_write(handle, work("full").c_str(), 1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pex_unix_ops.close_fd(handle, fd), 0);
  EXPECT_EQ(read_file(work("full")), "") << "truncated";

  write_file(work("in"), "x");
  fd = pex_unix_ops.open_for_read(handle, work("in").c_str(), 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(pex_unix_ops.close_fd(handle, fd), 0);
  // Cleared so that a value left by an earlier call cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(pex_unix_ops.open_for_read(handle, work("missing").c_str(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(pex_unix_ops.close_fd(handle, unused_fd()), -1);
  EXPECT_EQ(errno, EBADF);
  pex_destroy(handle);
}

// The descriptors a handle keeps: close-on-exec, and numbered 3 or above
// even when the process runs with its standard descriptors closed, since 0,
// 1 and 2 stand for the parent's own.
TEST_F(UnixOpsTest, PipesAndFilesGetNumbersAboveTheStandardOnes) {
  write_file(work("in"), "x");
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "0, 1 and 2 closed" : "0, 1 and 2 open");
    // Empties the stdio buffers while descriptors 1 and 2 still lead somewhere.
    std::fflush(nullptr);
    int saved[3];
    if (closed)
      for (int fd = 0; fd < 3; ++fd) {
        // The copies are numbered from 10 up, which leaves 0, 1 and 2 free as tempting numbers for
        // the calls under test.
        saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
      }
    // Nothing is printed until the descriptors are back.
    int pipe_fds[2] = {-1, -1};
    int pipe_result = pex_unix_ops.create_pipe(handle, pipe_fds, 0);
    int made[] = {pipe_fds[0], pipe_fds[1],
                  pex_unix_ops.open_for_read(handle, work("in").c_str(), 0),
                  pex_unix_ops.open_for_write(handle, work("out").c_str(), 0)};
    int flags[4];
    for (int i = 0; i < 4; ++i)
      flags[i] = fcntl(made[i], F_GETFD);
    int standard_flags[3];
    for (int fd = 0; fd < 3; ++fd)
      standard_flags[fd] = fcntl(fd, F_GETFD);
    // This must come before the restoring: had a call wrongly returned 0, 1 or 2, closing it later
    // would close the restored descriptor.
    for (int fd : made)
      close(fd);
    if (closed)
      for (int fd = 0; fd < 3; ++fd) {
        // dup2 does not carry over the copy's close-on-exec flag, so the standard descriptors can
        // be inherited again.
        dup2(saved[fd], fd);
        close(saved[fd]);
      }

    EXPECT_EQ(pipe_result, 0);
    const char *what[] = {"pipe read end", "pipe write end", "file read", "file written"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_GT(made[i], 2) << what[i];
      EXPECT_NE(flags[i], -1) << what[i];
      EXPECT_EQ(flags[i] & FD_CLOEXEC, FD_CLOEXEC) << what[i];
    }
    if (closed)
      for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(standard_flags[fd], -1) << "descriptor " << fd << " was opened";
  }
  pex_destroy(handle);
}

TEST_F(UnixOpsTest, StreamsOverPipes) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  // A pipe not made by create_pipe, whose ends are inherited as they are.
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe(fds), 0);
  std::FILE *writer = pex_unix_ops.write_stream(handle, fds[1], 1);
  std::FILE *reader = pex_unix_ops.read_stream(handle, fds[0], 1);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  // Later children must not inherit the writing end; the reading end is
  // left as it was.
  EXPECT_NE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  std::fputs("through\n", writer);
  std::fclose(writer);
  char line[16] = {};
  EXPECT_NE(std::fgets(line, sizeof line, reader), nullptr);
  EXPECT_STREQ(line, "through\n");
  // End of file arrives only if fclose closed the pipe's sole writing end; otherwise this read
  // would block.
  EXPECT_EQ(std::fgetc(reader), EOF);
  std::fclose(reader);

  errno = 0;
  EXPECT_EQ(pex_unix_ops.write_stream(handle, unused_fd(), 0), nullptr);
  EXPECT_EQ(errno, EBADF);
  ASSERT_NE(pex_unix_ops.release, nullptr);
  // Called directly, ahead of pex_destroy, so the handle must still be fit to destroy afterwards.
  pex_unix_ops.release(handle);
  pex_destroy(handle);
}

} // namespace
