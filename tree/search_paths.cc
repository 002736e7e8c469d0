#include "tree/search_paths.h"

#include "paths/relocate.h"
#include "support/join.h"

#include <cstdlib>

// Build settings: the program's name, and where the installation was
// configured to lie (absolute, each ending in "/").
static constexpr const char wrapper_program_name[] = ZOR_WRAPPER_PROGRAM_NAME;
static constexpr const char target_machine[] = ZOR_TARGET_MACHINE;
static constexpr const char target_version[] = ZOR_TARGET_VERSION;
static constexpr const char configured_bin_dir[] = ZOR_CONFIGURED_BIN_DIR;
static constexpr const char configured_lib_dir[] = ZOR_CONFIGURED_LIB_DIR;
static constexpr const char configured_libexec_dir[] = ZOR_CONFIGURED_LIBEXEC_DIR;

const char *bin_dir;
const char *lib_dir;
const char *libexec_dir;
const char *tool_dir;
prefix_set tool_prefixes;
prefix_set path_prefixes;

// The rest of what the setup makes lives, like the search state, until
// the process ends. Held here, it stays reachable for leak checkers;
// "used" keeps the compiler from dropping stores that nothing reads back.
[[gnu::used]] static const char *program_location;
[[gnu::used]] static char *relocated_libexec_dir;
[[gnu::used]] static char *tool_bin_dir;

void setup_search_paths(const char *argv0, bool follow_links) {
  // The prefix is glued to the name as it stands: "/opt/x" gives
  // "/opt/xzor-ar", so a missing "/" moves the location one level up.
  if (const char *exec_prefix = std::getenv("ZOR_EXEC_PREFIX"))
    program_location = str_join(exec_prefix, wrapper_program_name, nullptr);
  else
    program_location = argv0;

  auto relocate = follow_links ? relocate_prefix : relocate_prefix_keep_links;
  char *relocated_bin_dir = relocate(program_location, configured_bin_dir, configured_bin_dir);
  bin_dir = relocated_bin_dir != nullptr ? relocated_bin_dir : configured_bin_dir;
  char *relocated_lib_dir = relocate(program_location, configured_bin_dir, configured_lib_dir);
  lib_dir = relocated_lib_dir != nullptr ? relocated_lib_dir : configured_lib_dir;
  relocated_libexec_dir = relocate(program_location, configured_bin_dir, configured_libexec_dir);
  const char *libexec_base =
      relocated_libexec_dir != nullptr ? relocated_libexec_dir : configured_libexec_dir;

  tool_dir = str_join(lib_dir, target_machine, "/", target_version, "/", "../../../../",
                      target_machine, "/", nullptr);
  tool_bin_dir = str_join(tool_dir, "bin", nullptr);
  prefix_set_from_string(tool_bin_dir, &tool_prefixes);
  libexec_dir = str_join(libexec_base, target_machine, "/", target_version, "/", nullptr);
  prefix_set_from_string(libexec_dir, &tool_prefixes);
  prefix_set_from_env("PATH", &path_prefixes);
}
