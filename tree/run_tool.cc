#include "tree/run_tool.h"

#include "pex/pex.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

// The tool is the final stage, found along PATH when its path has no "/".
static constexpr int run_flags = PEX_FINAL_STAGE | PEX_PATH_LOOKUP;
static_assert(run_flags == 3);

// The name under which the process layer reports a failed exec.
static constexpr const char program_name[] = ZOR_WRAPPER_PROGRAM_NAME;

static_assert(sizeof(pid_t) <= sizeof(std::sig_atomic_t));
volatile std::sig_atomic_t running_tool;

int run_tool(const char *tool_path, char *const *argv) {
  // A parent may have left SIGCHLD ignored, which exec keeps: the system
  // would then reap the tool itself and leave no status to wait for. The
  // tool starts with the default disposition too.
  std::signal(SIGCHLD, SIG_DFL);
  int status = 0;
  int fail_errno = 0;
  pex_handle *handle = pex_create(0, program_name, nullptr);
  const char *failure = pex_add_stage(handle, run_flags, tool_path, argv, nullptr, nullptr, &fail_errno);
  if (failure == nullptr) {
    running_tool = handle->stage_pids[0];
    if (!pex_get_status(handle, 1, &status))
      failure = "pex_get_status failed";
    running_tool = 0;
  }
  pex_destroy(handle);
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
