// The entry of zor-ar, zor-nm and zor-ranlib: one source, built once per
// tool with that tool's personality and the installation's directories
// as compile-time settings.
#ifndef ZOR_WRAPPER_WRAPPER_H
#define ZOR_WRAPPER_WRAPPER_H

#include "paths/prefix_set.h"

// Process-wide search state, written once by setup_search_paths and kept
// (never freed) until the program exits.

/// The configured library directory, relocated to the program's location.
extern const char *lib_dir;
/// The configured libexec directory, relocated, then extended by
/// "<target_machine>/<target_version>/": where the plugin lies.
extern const char *libexec_dir;
/// lib_dir + "<machine>/<version>/../../../../<machine>/": the target's tree.
extern const char *tool_dir;
/// tool_dir + "bin/", then libexec_dir.
extern prefix_set tool_prefixes;
/// One entry per element of PATH.
extern prefix_set path_prefixes;

/// Fills the search state from the program's location: the value of
/// ZOR_EXEC_PREFIX followed by the wrapper's name when that variable is
/// set, else `argv0`, which may be null (an empty argument vector).
void setup_search_paths(const char *argv0);

/// Finds the plugin and the real tool, runs the tool with "--plugin" and
/// the plugin's path ahead of the user's arguments, and returns the exit
/// code for the wrapper. Runs once per process: the search state it builds
/// only grows. `argc` may be 0.
[[nodiscard]] int wrapper_main(int argc, char **argv);

#endif
