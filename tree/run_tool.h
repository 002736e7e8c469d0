// Running one of the tree's tools to its end, in the caller's place: the
// tool inherits the standard descriptors and the environment, and its
// outcome becomes the caller's exit code.
#ifndef ZOR_TREE_RUN_TOOL_H
#define ZOR_TREE_RUN_TOOL_H

/// Runs `tool_path` with `argv` (null-ended; slot 0 is the tool's path) and
/// waits for it. Returns its exit status; 1 after a message on standard
/// error when it could not be run or was killed by a signal, or when it
/// stopped instead of ending. A tool that cannot be executed reports that
/// itself, as "zor-<tool_path>: error trying to exec ...", and ends 255.
[[nodiscard]] int run_tool(const char *tool_path, char *const *argv);

#endif
