// The entry of zor-cc, the compiler driver for the core: it runs the
// tree's clang with the core's target options ahead of the user's, and
// links through the tree's linker with the tree's plugin. Built with the
// installation's directories as compile-time settings, like the wrappers.
#ifndef ZOR_DRIVER_DRIVER_H
#define ZOR_DRIVER_DRIVER_H

/// Compiles, links or answers as the command line asks, and returns the
/// exit code for zor-cc. Runs once per process. `argc` may be 0.
[[nodiscard]] int driver_main(int argc, char **argv);

#endif
