#include "wrapper/wrapper.h"

#include "paths/relocate.h"
#include "pex/pex.h"
#include "support/alloc.h"
#include "support/join.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Build settings: the personality, and where the installation was
// configured to lie (absolute, each ending in "/").
static constexpr const char personality_name[] = ZOR_PERSONALITY_NAME;
static constexpr const char wrapper_program_name[] = ZOR_WRAPPER_PROGRAM_NAME;
static constexpr bool add_leading_dash = ZOR_ADD_LEADING_DASH;
static constexpr const char target_machine[] = ZOR_TARGET_MACHINE;
static constexpr const char target_version[] = ZOR_TARGET_VERSION;
static constexpr const char configured_bin_dir[] = ZOR_CONFIGURED_BIN_DIR;
static constexpr const char configured_lib_dir[] = ZOR_CONFIGURED_LIB_DIR;
static constexpr const char configured_libexec_dir[] = ZOR_CONFIGURED_LIBEXEC_DIR;

static constexpr const char plugin_name[] = "liblto_plugin.so";

// The tool is the final stage, found along PATH when its path has no "/".
static constexpr int run_flags = PEX_FINAL_STAGE | PEX_PATH_LOOKUP;
static_assert(run_flags == 3);

const char *lib_dir;
const char *libexec_dir;
const char *tool_dir;
prefix_set tool_prefixes;
prefix_set path_prefixes;

// The rest of what the run makes lives, like the search state, until the
// process ends. Held here, it stays reachable for leak checkers; "used"
// keeps the compiler from dropping stores that nothing reads back.
[[gnu::used]] static const char *program_location;
[[gnu::used]] static char *relocated_libexec_dir;
[[gnu::used]] static char *tool_bin_dir;
[[gnu::used]] static char *path_tool_name;
[[gnu::used]] static char *plugin_path;
[[gnu::used]] static char *tool_path;
[[gnu::used]] static char *run_name;
[[gnu::used]] static char **tool_argv;

void setup_search_paths(const char *argv0) {
  // The prefix is glued to the name as it stands: "/opt/x" gives
  // "/opt/xzor-ar", so a missing "/" moves the location one level up.
  if (const char *exec_prefix = std::getenv("ZOR_EXEC_PREFIX"))
    program_location = str_join(exec_prefix, wrapper_program_name, nullptr);
  else
    program_location = argv0;

  char *relocated_lib_dir =
      relocate_prefix(program_location, configured_bin_dir, configured_lib_dir);
  lib_dir = relocated_lib_dir != nullptr ? relocated_lib_dir : configured_lib_dir;
  relocated_libexec_dir =
      relocate_prefix(program_location, configured_bin_dir, configured_libexec_dir);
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

int wrapper_main(int argc, char **argv) {
  // With an empty argument vector there is no name to locate the program
  // by, nor one to show in the messages.
  const char *argv0 = argc > 0 ? argv[0] : nullptr;
  const char *shown_name = argv0 != nullptr ? argv0 : wrapper_program_name;
  setup_search_paths(argv0);

  plugin_path = find_in_prefixes(&tool_prefixes, plugin_name, R_OK);
  if (plugin_path == nullptr) {
    std::fprintf(stderr, "%s: Cannot find plugin '%s'\n", shown_name, plugin_name);
    return 1;
  }
  tool_path = find_in_prefixes(&tool_prefixes, personality_name, X_OK);
  if (tool_path == nullptr) {
    path_tool_name = str_join(target_machine, "-", personality_name, nullptr);
    tool_path = find_in_prefixes(&path_prefixes, path_tool_name, X_OK);
    if (tool_path == nullptr) {
      std::fprintf(stderr, "%s: Cannot find binary '%s'\n", shown_name, path_tool_name);
      return 1;
    }
  }

  // Slots: tool, "--plugin", plugin, the user's arguments, the terminator,
  // and one spare; argc 0 has no user arguments and still needs four.
  int user_count = argc > 1 ? argc - 1 : 0;
  tool_argv = static_cast<char **>(
      checked_calloc(static_cast<std::size_t>(user_count) + 5, sizeof(char *)));
  tool_argv[0] = tool_path;
  tool_argv[1] = const_cast<char *>("--plugin");
  tool_argv[2] = plugin_path;
  for (int i = 0; i < user_count; ++i)
    tool_argv[3 + i] = argv[1 + i];
  // Dashless operation letters belong in ar's first place, which
  // "--plugin" now takes; written as an option, they are read wherever
  // they stand. A first argument "@file" names a response file, which the
  // tool reads in place of the argument; with a dash it would be an
  // unknown option.
  if (add_leading_dash && user_count > 0 && argv[1][0] != '-' && argv[1][0] != '@')
    tool_argv[3] = str_join("-", argv[1], nullptr);

  run_name = str_join("zor-", tool_path, nullptr);
  // A parent may have left SIGCHLD ignored, which exec keeps: the system
  // would then reap the tool itself and leave no status to wait for. The
  // tool starts with the default disposition too.
  std::signal(SIGCHLD, SIG_DFL);
  int status = 0;
  int fail_errno = 0;
  const char *failure = pex_run_once(run_flags, tool_path, tool_argv,
                                     run_name, nullptr, nullptr, &status, &fail_errno);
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
