// Where a program of the installation tree finds the tree's parts: the
// configured directories relocated to the program's own location, and the
// search lists built from them and from PATH. Built once per program, with
// the program's name and the installation's directories as compile-time
// settings.
#ifndef ZOR_TREE_SEARCH_PATHS_H
#define ZOR_TREE_SEARCH_PATHS_H

#include "paths/prefix_set.h"

// Process-wide search state, written once by setup_search_paths and kept
// (never freed) until the program exits.

/// The configured program directory, relocated: the program's own.
extern const char *bin_dir;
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
/// ZOR_EXEC_PREFIX followed by the program's own name ("zor-ar",
/// "zor-cc") when that variable is set, else `argv0`, which may be null
/// (an empty argument vector). The location's links are resolved unless
/// `follow_links` is false: then the tree is taken to lie where the
/// location's own folders say, and the directories keep its spelling
/// (relative, if it is).
void setup_search_paths(const char *argv0, bool follow_links = true);

#endif
