#include "wrapper/wrapper.h"

#include "tree/run_tool.h"
#include "tree/search_paths.h"
#include "support/alloc.h"
#include "support/join.h"

#include <cstdio>
#include <unistd.h>

// Build settings: the personality.
static constexpr const char personality_name[] = ZOR_PERSONALITY_NAME;
static constexpr const char wrapper_program_name[] = ZOR_WRAPPER_PROGRAM_NAME;
static constexpr bool add_leading_dash = ZOR_ADD_LEADING_DASH;
static constexpr const char target_machine[] = ZOR_TARGET_MACHINE;

static constexpr const char plugin_name[] = "liblto_plugin.so";

// The rest of what the run makes lives, like the search state, until the
// process ends. Held here, it stays reachable for leak checkers; "used"
// keeps the compiler from dropping stores that nothing reads back.
[[gnu::used]] static char *path_tool_name;
[[gnu::used]] static char *plugin_path;
[[gnu::used]] static char *tool_path;
[[gnu::used]] static char **tool_argv;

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

  return run_tool(tool_path, tool_argv);
}
