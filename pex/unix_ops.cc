// The POSIX back-end. This platform has no text mode: every `binary`
// argument is ignored.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pex/pex.h"
#include "support/error_text.h"

// Every descriptor the handle keeps is close-on-exec, so that no stage
// inherits it (the copy a child makes onto its 0, 1 or 2 has no mark), and
// numbered 3 or above: 0, 1 and 2 stand for the parent's own descriptors,
// which a parent started with one of them closed would otherwise be handed.
// `fd` is close-on-exec already; the result is it or its replacement, or -1
// with errno set.
static int above_standard(int fd) {
  if (fd < 0 || fd > 2)
    return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

static int open_for_read(pex_handle *, const char *name, int) {
  return above_standard(open(name, O_RDONLY | O_CLOEXEC));
}

static int open_for_write(pex_handle *, const char *name, int) {
  return above_standard(open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

static int close_fd(pex_handle *, int fd) { return close(fd); }

static int create_pipe(pex_handle *, int *fds, int) {
  int made[2];
  if (pipe2(made, O_CLOEXEC) < 0)
    return -1;
  int read_end = above_standard(made[0]);
  if (read_end < 0) {
    int saved = errno;
    close(made[1]);
    errno = saved;
    return -1;
  }
  int write_end = above_standard(made[1]);
  if (write_end < 0) {
    int saved = errno;
    close(read_end);
    errno = saved;
    return -1;
  }
  fds[0] = read_end;
  fds[1] = write_end;
  return 0;
}

static std::FILE *read_stream(pex_handle *, int fd, int) { return fdopen(fd, "r"); }

// Later children must not inherit the write end: a reader of the pipe would
// never see end-of-file while one of them holds it.
static std::FILE *write_stream(pex_handle *, int fd, int) {
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
    return nullptr;
  return fdopen(fd, "w");
}

static void release(pex_handle *) {}

// A signal caught while waiting interrupts the wait, not the child: the
// wait starts again.
static pid_t wait_for(pid_t pid, int *status, struct rusage *resources) {
  pid_t waited;
  do
    waited = resources != nullptr ? wait4(pid, status, 0, resources) : waitpid(pid, status, 0);
  while (waited < 0 && errno == EINTR);
  return waited;
}

static int wait_child(pex_handle *, pid_t pid, int *status, pex_usage *usage, int terminate,
                      const char **fail_text, int *fail_errno) {
  if (terminate)
    kill(pid, SIGTERM);
  pid_t waited;
  if (usage == nullptr) {
    waited = wait_for(pid, status, nullptr);
  } else {
    struct rusage resources {};
    waited = wait_for(pid, status, &resources);
    usage->user_sec = static_cast<std::int32_t>(resources.ru_utime.tv_sec);
    usage->user_usec = static_cast<std::int32_t>(resources.ru_utime.tv_usec);
    usage->sys_sec = static_cast<std::int32_t>(resources.ru_stime.tv_sec);
    usage->sys_usec = static_cast<std::int32_t>(resources.ru_stime.tv_usec);
  }
  if (waited < 0) {
    *status = 0;
    *fail_errno = errno;
    *fail_text = "wait";
    return -1;
  }
  return 0;
}

static bool write_piece(const char *text) { return write(2, text, std::strlen(text)) >= 0; }

// Runs in a vfork child, in the parent's memory: raw writes only, nothing
// allocated, no stream touched.
[[noreturn]] static void report_exec_failure(const char *program_name, const char *executable,
                                             const char *step, int errnum) {
  bool written = write_piece(program_name);
  written &= write_piece(": error trying to exec '");
  written &= write_piece(executable);
  written &= write_piece("': ");
  written &= write_piece(step);
  written &= write_piece(": ");
  written &= write_piece(error_text(errnum));
  written &= write_piece("\n");
  _exit(written ? -1 : -2);
}

// 0, or the error number of a failed close. Linux releases the descriptor
// even when close reports EINTR: it is closed.
static int close_once(int fd) { return close(fd) == 0 || errno == EINTR ? 0 : errno; }

static constexpr int vfork_attempts = 4;

// GCC warns that the retry counter might be clobbered by vfork; it cannot
// be: only a failed vfork, which made no child, loops again.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wclobbered"
#endif
static pid_t spawn_child(pex_handle *handle, int stage_flags, const char *executable,
                         char *const *argv, char *const *env, int in_fd, int out_fd, int err_fd,
                         int child_close_fd, const char **fail_text, int *fail_errno) {
  char **saved_environ = environ;

  // vfork is called here, in this frame, which the child never leaves: a
  // function returning after vfork would let the child destroy the frame
  // the parent resumes in.
  pid_t pid = -1;
  int vfork_errno = 0;
  for (int attempt = 0; attempt < vfork_attempts; ++attempt) {
    pid = vfork();
    if (pid >= 0)
      break;
    vfork_errno = errno;
    // 1, 2, 4 and 8 seconds, also after the last attempt.
    sleep(1u << attempt);
  }
  if (pid < 0) {
    *fail_errno = vfork_errno;
    *fail_text = "vfork";
    return -1;
  }

  if (pid == 0) {
    const char *program_name = handle->program_name;
    if (in_fd != 0) {
      if (dup2(in_fd, 0) < 0)
        report_exec_failure(program_name, executable, "dup2", errno);
      if (close_once(in_fd) != 0)
        report_exec_failure(program_name, executable, "close", errno);
    }
    if (out_fd != 1) {
      if (dup2(out_fd, 1) < 0)
        report_exec_failure(program_name, executable, "dup2", errno);
      if (close_once(out_fd) != 0)
        report_exec_failure(program_name, executable, "close", errno);
    }
    if (err_fd != 2) {
      if (dup2(err_fd, 2) < 0)
        report_exec_failure(program_name, executable, "dup2", errno);
      if (close_once(err_fd) != 0)
        report_exec_failure(program_name, executable, "close", errno);
    }
    if (child_close_fd >= 0 && close_once(child_close_fd) != 0)
      report_exec_failure(program_name, executable, "close", errno);
    if ((stage_flags & PEX_MERGE_STDERR) != 0 && dup2(1, 2) < 0)
      report_exec_failure(program_name, executable, "dup2", errno);
    // Under vfork this is the parent's variable too; the parent puts it back.
    if (env != nullptr)
      environ = const_cast<char **>(env);
    if ((stage_flags & PEX_PATH_LOOKUP) != 0) {
      execvp(executable, argv);
      report_exec_failure(program_name, executable, "execvp", errno);
    }
    execv(executable, argv);
    report_exec_failure(program_name, executable, "execv", errno);
  }

  environ = saved_environ;
  // The child runs whatever happens here: every descriptor is closed once,
  // and a failure is reported along with the child's process id.
  int close_errors[] = {
      in_fd != 0 ? close_once(in_fd) : 0,
      out_fd != 1 ? close_once(out_fd) : 0,
      err_fd != 2 ? close_once(err_fd) : 0,
  };
  for (int error : close_errors)
    if (error != 0) {
      *fail_errno = error;
      *fail_text = "close";
      break;
    }
  return pid;
}

const pex_backend_ops pex_unix_ops = {
    open_for_read, open_for_write, spawn_child,  close_fd, wait_child,
    create_pipe,   read_stream,    write_stream, release,
};
