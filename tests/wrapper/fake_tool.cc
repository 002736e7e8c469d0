// Stands in for the target's ar, nm or ranlib. Records what it was given
// and then ends as it is told, all through the environment:
//   ZOR_FAKE_LOG     file that receives the record (replaced each run,
//                    or appended to when ZOR_FAKE_APPEND is set)
//   ZOR_FAKE_OUTPUT  text written to standard output
//   ZOR_FAKE_SIGNAL  signal number to kill itself with
//   ZOR_FAKE_STOP    stop as a child traced by its parent, which the
//                    parent's wait then reports as stopped, not ended
//   ZOR_FAKE_EXIT    exit code (default 0)
// The record is "argc N", one "arg LENGTH:TEXT" line per slot (slot 0 as
// the exec passed it), then "fds" with "0"/"1" for descriptors 0, 1, 2.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ptrace.h>
#include <unistd.h>

static void write_all(int fd, const std::string &text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      _exit(120);
    done += static_cast<std::size_t>(n);
  }
}

int main(int argc, char **argv) {
  // Seen before anything here can open a descriptor.
  std::string fds = "fds ";
  for (int fd = 0; fd < 3; ++fd)
    fds += fcntl(fd, F_GETFD) >= 0 ? '1' : '0';

  if (const char *log = std::getenv("ZOR_FAKE_LOG")) {
    std::string record = "argc " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i)
      record += "arg " + std::to_string(std::strlen(argv[i])) + ":" + argv[i] + "\n";
    record += fds + "\n";
    int mode = std::getenv("ZOR_FAKE_APPEND") != nullptr ? O_APPEND : O_TRUNC;
    int fd = open(log, O_WRONLY | O_CREAT | mode | O_CLOEXEC, 0644);
    if (fd < 0)
      return 121;
    write_all(fd, record);
    close(fd);
  }
  if (const char *text = std::getenv("ZOR_FAKE_OUTPUT"))
    write_all(1, text);
  if (std::getenv("ZOR_FAKE_STOP") != nullptr) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      return 123;
    raise(SIGSTOP);
    // Let go when the tracer ended: nothing is left to report.
    return 0;
  }
  if (const char *sig = std::getenv("ZOR_FAKE_SIGNAL")) {
    int number = std::atoi(sig);
    std::signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    return 122;
  }
  const char *code = std::getenv("ZOR_FAKE_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
