// The entry of zor-ar, zor-nm and zor-ranlib: one source, built once per
// tool with that tool's personality and the installation's directories
// as compile-time settings. The search state it fills is in
// tree/search_paths.h.
#ifndef ZOR_WRAPPER_WRAPPER_H
#define ZOR_WRAPPER_WRAPPER_H

/// Finds the plugin and the real tool, runs the tool with "--plugin" and
/// the plugin's path ahead of the user's arguments, and returns the exit
/// code for the wrapper. Runs once per process: the search state it builds
/// only grows. `argc` may be 0.
[[nodiscard]] int wrapper_main(int argc, char **argv);

#endif
