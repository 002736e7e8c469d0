/*
 * Forks a child for a test body, drains its two output pipes and then reaps it into a
 * child_outcome. The out-of-memory helpers build on that: the child prints a total line before the
 * failing call, and out_of_memory_report parses it back to form the expected message, so the
 * printed and the scanned format must agree. The remaining functions judge a finished outcome by
 * its status word or its error text.
 */
#include "tests/support/child_process.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

void child_say(const char *text) {
  // A write may take only part of the text, so the loop goes on from where it stopped.
  for (std::size_t left = std::strlen(text); left != 0;) {
    ssize_t n = write(1, text, left);
    if (n <= 0)
      _exit(child_cannot_run);
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void child_say_number(const char *label, unsigned long long value) {
  char line[128];
  std::snprintf(line, sizeof line, "%s %llu\n", label, value);
  child_say(line);
}

child_outcome run_in_child(const std::function<void()> &body) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    return {-1, "", "pipe failed"};
  // Otherwise the child would inherit buffered text and could write it a second time.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    body();
    // Skips exit handlers and stdio flushing, so text the body leaves in a stdio buffer is lost.
    _exit(0);
  }
  // While the parent held these ends open, the reads below would never see end of file.
  close(out[1]), close(err[1]);
  child_outcome outcome{-1, "", pid < 0 ? "fork failed" : ""};
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *texts[2] = {&outcome.out, &outcome.err};
  // Both pipes are drained before waitpid, since a child blocked on a full pipe would never end.
  for (int open_pipes = 2; pid > 0 && open_pipes != 0;) {
    if (poll(fds, 2, -1) < 0)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char chunk[4096];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(n));
      } else {
        // poll ignores negative descriptors.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  close(out[0]), close(err[0]);
  if (pid > 0)
    waitpid(pid, &outcome.status, 0);
  return outcome;
}

child_outcome run_to_out_of_memory(const std::function<bool()> &prepare,
                                   const std::function<void()> &call) {
  return run_in_child([&] {
    if (!prepare())
      _exit(child_cannot_run);
    // With no name recorded, the total is measured from environ.
    child_say_number("total", reinterpret_cast<std::uintptr_t>(sbrk(0)) -
                                  reinterpret_cast<std::uintptr_t>(&environ));
    call();
    child_say("returned\n");
  });
}

std::string out_of_memory_report(const child_outcome &outcome, const std::string &size) {
  unsigned long long total = 0;
  if (std::sscanf(outcome.out.c_str(), "total %llu", &total) != 1)
    return "(the child said no total)";
  return "\nout of memory allocating " + size + " bytes after a total of " +
         std::to_string(total) + " bytes\n";
}

std::string without_tool_reports(const std::string &err) {
  std::string kept;
  for (std::size_t start = 0; start < err.size();) {
    std::size_t end = err.find('\n', start);
    // A last line without a newline is still handled as a line.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + start, end - start);
    bool sanitizer = line.starts_with("==") &&
                     line.find("WARNING: AddressSanitizer failed to allocate") != line.npos;
    bool emulator = *ZOR_TEST_EMULATOR != '\0' && line.starts_with("qemu: uncaught target signal");
    if (!sanitizer && !emulator)
      kept.append(line);
    start = end;
  }
  return kept;
}

bool exited_with(const child_outcome &outcome, int code) {
  return WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == code;
}

bool killed_by(const child_outcome &outcome, int signo) {
  return WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == signo;
}
