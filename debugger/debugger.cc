// The tree's gdb (ulmatra/bin/gdb, and bin/bin/mipsel-unknown-elf-gdb
// through a link): it becomes the debugger that the tree holds in
// ulmatra/libexec/gdb, which finds its data folder (ulmatra/share/gdb) and
// its Python (ulmatra/lib/python3.11) beside itself.
//
// The debugger's Python is the tree's whatever the user's environment
// says: its first command, run before the debugger reads any other (but
// the user's own early init file) and before Python starts, has Python
// ignore PYTHONHOME, PYTHONPATH and the like; and it writes no compiled
// modules into the tree. A root without terminal descriptions still has
// the tree's: they come after the system's own in TERMINFO_DIRS.
#include "paths/relocate.h"
#include "support/alloc.h"
#include "support/join.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Build settings: where the installation was configured to lie (absolute,
// each ending in "/").
static constexpr const char configured_bin_dir[] = ZOR_CONFIGURED_TOOL_BIN_DIR;
static constexpr const char configured_libexec_dir[] = ZOR_CONFIGURED_TOOL_LIBEXEC_DIR;
static constexpr const char configured_terminfo_dir[] = ZOR_CONFIGURED_TERMINFO_DIR;

static constexpr const char *first_commands[] = {
    "-eiex", "set python ignore-environment on",
    "-eiex", "set python dont-write-bytecode on",
};
static constexpr int first_command_count = sizeof first_commands / sizeof *first_commands;

// The configured directory relocated to where this program lies, spelled
// without ".." (the debugger shows its own path in its messages); the
// configured one itself when it runs from there.
static char *relocated(const char *argv0, const char *dir) {
  char *moved = relocate_prefix(argv0, configured_bin_dir, dir);
  if (moved == nullptr)
    return checked_strdup(dir);
  char *canonical = canonical_path(moved);
  if (canonical == nullptr)
    return moved;
  std::free(moved);
  return str_join(canonical, "/", nullptr);
}

int main(int argc, char **argv) {
  const char *argv0 = argc > 0 ? argv[0] : nullptr;
  const char *shown_name = argv0 != nullptr ? argv0 : "gdb";
  char *debugger = str_join(relocated(argv0, configured_libexec_dir), "gdb", nullptr);
  char *terminfo = relocated(argv0, configured_terminfo_dir);

  // An empty entry stands for the system's own folders.
  const char *user_dirs = std::getenv("TERMINFO_DIRS");
  char *dirs = str_join(user_dirs != nullptr ? user_dirs : "", ":", terminfo, nullptr);
  if (setenv("TERMINFO_DIRS", dirs, 1) != 0) {
    std::fprintf(stderr, "%s: cannot set TERMINFO_DIRS: %s\n", shown_name, std::strerror(errno));
    return 1;
  }

  // The debugger takes the terminal and its signals itself: this process
  // becomes it, and leaves no parent behind to be stopped or interrupted.
  int user_count = argc > 1 ? argc - 1 : 0;
  auto **words = static_cast<const char **>(
      checked_calloc(static_cast<std::size_t>(user_count + first_command_count) + 2, sizeof(char *)));
  words[0] = debugger;
  for (int i = 0; i < first_command_count; ++i)
    words[1 + i] = first_commands[i];
  for (int i = 0; i < user_count; ++i)
    words[1 + first_command_count + i] = argv[1 + i];
  execv(debugger, const_cast<char *const *>(words));
  std::fprintf(stderr, "%s: cannot run %s: %s\n", shown_name, debugger, std::strerror(errno));
  return 1;
}
