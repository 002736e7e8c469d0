// Running one of the tree's tools to its end, in the caller's place: the
// tool inherits the standard descriptors and the environment, and its
// outcome becomes the caller's exit code.
#ifndef ZOR_TREE_RUN_TOOL_H
#define ZOR_TREE_RUN_TOOL_H

#include <csignal>

/// The process id of the tool that run_tool waits for, else 0: for a
/// signal handler that passes a signal on to it.
extern volatile std::sig_atomic_t running_tool;

/// Runs `tool_path` with `argv` (null-ended; slot 0 is the tool's path) and
/// waits for it. Returns its exit status; 1 after a message on standard
/// error when it could not be run or was killed by a signal, or when it
/// stopped instead of ending. A tool that cannot be executed reports that
/// itself, as "<program>: error trying to exec '<tool_path>': ...", with
/// the program's own name ("zor-cc"), and ends 255.
[[nodiscard]] int run_tool(const char *tool_path, char *const *argv);

#endif
