#include "tree/run_tool.h"

#include "pex/pex.h"
#include "support/join.h"

#include <csignal>
#include <cstdio>
#include <cstring>

// The tool is the final stage, found along PATH when its path has no "/".
static constexpr int run_flags = PEX_FINAL_STAGE | PEX_PATH_LOOKUP;
static_assert(run_flags == 3);

// The name under which the process layer reports a failed exec. It lives,
// like the programs' other state, until the process ends; held here, it
// stays reachable for leak checkers, and "used" keeps the store.
[[gnu::used]] static char *run_name;

int run_tool(const char *tool_path, char *const *argv) {
  // A program that runs several tools keeps only the last one's name.
  run_name = str_rejoin(run_name, "zor-", tool_path, nullptr);
  // A parent may have left SIGCHLD ignored, which exec keeps: the system
  // would then reap the tool itself and leave no status to wait for. The
  // tool starts with the default disposition too.
  std::signal(SIGCHLD, SIG_DFL);
  int status = 0;
  int fail_errno = 0;
  const char *failure = pex_run_once(run_flags, tool_path, argv, run_name, nullptr, nullptr,
                                     &status, &fail_errno);
  if (failure != nullptr) {
    std::fprintf(stderr, "Error running %s: %s\n", tool_path, failure);
    return 1;
  }

  int signal_number = status & 0x7f;
  if (signal_number == 0)
    return (status >> 8) & 0xff;
  if (signal_number == 0x7f)
    return 1;
  // A libc may have no description for a signal, and say so with null.
  const char *description = strsignal(signal_number);
  char unknown[32];
  if (description == nullptr) {
    std::snprintf(unknown, sizeof unknown, "Unknown signal %d", signal_number);
    description = unknown;
  }
  std::fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool_path, signal_number,
               description, (status & 0x80) != 0 ? ", core dumped" : "");
  return 1;
}
