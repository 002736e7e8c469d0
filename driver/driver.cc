#include "driver/driver.h"

#include "driver/command_line.h"
#include "paths/relocate.h"
#include "support/alloc.h"
#include "support/join.h"
#include "support/temp_file.h"
#include "tree/run_tool.h"
#include "tree/search_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Build settings: the program's name and the target's.
static constexpr const char wrapper_program_name[] = ZOR_WRAPPER_PROGRAM_NAME;
static constexpr const char target_machine[] = ZOR_TARGET_MACHINE;
static constexpr const char target_version[] = ZOR_TARGET_VERSION;

static constexpr const char plugin_name[] = "liblto_plugin.so";

// Code for the microcontroller core: MIPS32r2, o32, little-endian,
// position-dependent (no abicalls, no PIC), no small-data addressing, as
// the runtime objects are.
static constexpr const char compile_target[] = "--target=mipsel-unknown-elf";
static constexpr const char *core_options[] = {"-march=mips32r2", "-mabi=32", "-EL",
                                               "-mno-abicalls",   "-fno-pic", "-G0"};
static constexpr const char *soft_float_options[] = {"-msoft-float"};
// A core with an FPU, in its 32-bit register mode.
static constexpr const char *hard_float_options[] = {"-mhard-float", "-mfp32"};

// For a bare-metal target, clang's driver hands the link to the build
// machine's gcc. As the driver of a Linux target it runs the linker it is
// given, and with no start files and no libraries (the tree has no C
// library) and the tree as the system root it adds nothing of the build
// machine: only the linker's emulation, a build-id note and
// --eh-frame-hdr. So links, and only links, name that target; what is
// compiled for them is compiled first, for the core.
static constexpr const char link_target[] = "--target=mipsel-linux-gnu";
// A static image that starts at _start (static, it is no
// position-independent executable, which would need abicalls code).
static constexpr const char *image_options[] = {"-static", "-nostdlib", "-Xlinker", "--entry=_start"};

// The code generator compiles the bitcode at link time with its own
// defaults, and the compiler's options do not reach it. Without these it
// marks the objects it makes as mips32 abicalls code, or soft-float code as
// hard-float, and the linker warns. With -flto on the link's command line
// clang passes the plugin (the tree's, as ulmatra/lib/LLVMgold.so), the
// core and the optimisation level itself.
static constexpr const char code_generator_core[] = "-plugin-opt=mcpu=mips32r2";
static constexpr const char code_generator_features[] = "-plugin-opt=-mattr=+noabicalls";

// Where a system root keeps its start file and C library.
static constexpr const char *system_library_folders[] = {"/usr/lib/", "/lib/"};

// What the run makes lives, like the search state, until the process
// ends. Held here, it stays reachable for leak checkers; "used" keeps the
// compiler from dropping stores that nothing reads back.
[[gnu::used]] static word_list user_words;
[[gnu::used]] static command_facts facts;
[[gnu::used]] static char *clang_path;
[[gnu::used]] static char *linker_path;
[[gnu::used]] static char *linker_option;
[[gnu::used]] static char *plugin_path;
[[gnu::used]] static char *target_root;
[[gnu::used]] static char *sysroot_option;
[[gnu::used]] static char *include_dir;
[[gnu::used]] static char *cuda_option;
[[gnu::used]] static char *library_option;
[[gnu::used]] static char *features_option;
[[gnu::used]] static char *tree_root;
[[gnu::used]] static char *start_file;
[[gnu::used]] static char *c_library_folder;
[[gnu::used]] static word_list command;

// A part of the tree found along the tree's search list, spelled without
// "..": the path shown by -v and -### is one the user can read. With
// -no-canonical-prefixes it is spelled as found, from the name the
// program was started by.
static char *find_part(const char *name, int mode) {
  char *found = find_in_prefixes(&tool_prefixes, name, mode);
  if (found == nullptr || facts.keep_prefixes)
    return found;
  char *canonical = canonical_path(found);
  if (canonical == nullptr)
    return found;
  std::free(found);
  return canonical;
}

// The path of `name` in the user's system root, in the first of its
// library folders that has it readable; null when none does.
static char *in_system_root(const char *name) {
  for (const char *folder : system_library_folders) {
    char *path = str_join(facts.sysroot, folder, name, nullptr);
    if (access(path, R_OK) == 0)
      return path;
    std::free(path);
  }
  return nullptr;
}

template <std::size_t N> static void add_all(word_list *list, const char *const (&words)[N]) {
  for (const char *word : words)
    word_list_add(list, word);
}

// The compiler, the target and the core, the float ABI, and the tree as
// the system root: the options that come before the user's.
static void start_command(word_list *list, const char *target) {
  std::free(list->words);
  *list = {nullptr, 0};
  word_list_add(list, clang_path);
  word_list_add(list, target);
  add_all(list, core_options);
  if (facts.hard_float)
    add_all(list, hard_float_options);
  else
    add_all(list, soft_float_options);
  word_list_add(list, sysroot_option);
}

static void start_compile(word_list *list) {
  start_command(list, compile_target);
  // The header of the runtime objects.
  word_list_add(list, "-isystem");
  word_list_add(list, include_dir);
}

static void start_link(word_list *list) {
  start_command(list, link_target);
  add_all(list, image_options);
  // As a Linux driver clang looks for a CUDA installation of the build
  // machine; one in the tree, where there is none, it looks for alone.
  word_list_add(list, cuda_option);
  // The runtime objects, named as -l:caretnames.o, also with a system
  // root of the user's.
  word_list_add(list, library_option);
  word_list_add(list, linker_option);
  // ld.lld reads bitcode itself and takes no plugin.
  if (!facts.lto && !facts.use_lld) {
    word_list_add(list, "-Xlinker");
    word_list_add(list, "-plugin");
    word_list_add(list, "-Xlinker");
    word_list_add(list, plugin_path);
  }
  if (!facts.lto) {
    word_list_add(list, "-Xlinker");
    word_list_add(list, code_generator_core);
  }
  word_list_add(list, "-Xlinker");
  word_list_add(list, features_option);
  // The C library of the user's system root: its start file ahead of the
  // user's inputs, the library after them (finish_link), as a compiler
  // for a hosted target links them.
  if (start_file != nullptr)
    word_list_add(list, start_file);
  if (c_library_folder != nullptr)
    word_list_add(list, c_library_folder);
}

static void finish_link(word_list *list) {
  if (c_library_folder != nullptr)
    word_list_add(list, "-lc");
}

// One word as clang's -### shows it: quoted, with the characters that a
// shell would still read inside double quotes escaped.
static void show_word(const char *word) {
  std::fputs(" \"", stderr);
  for (const char *c = word; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\' || *c == '$' || *c == '`')
      std::fputc('\\', stderr);
    std::fputc(*c, stderr);
  }
  std::fputc('"', stderr);
}

static int run(const word_list *list) {
  if (facts.verbose) {
    for (int i = 0; i < list->count; ++i)
      show_word(list->words[i]);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  return run_tool(list->words[0], const_cast<char *const *>(list->words));
}

// A link whose command line holds sources: each is compiled for the core
// into an object of its own, with the user's options but those of the
// link, and the objects are linked in the sources' places.
static int compile_then_link() {
  int count = user_words.count;
  char **objects = static_cast<char **>(checked_calloc(static_cast<std::size_t>(count), sizeof(char *)));
  int status = 0;
  for (int i = 0; i < count && status == 0; ++i) {
    if (facts.roles[i] != word_role::source)
      continue;
    objects[i] = create_temp_file(".o");
    start_compile(&command);
    for (int j = 0; j < count; ++j)
      if (facts.roles[j] == word_role::option)
        word_list_add(&command, user_words.words[j]);
    if (facts.languages[i] != nullptr) {
      word_list_add(&command, "-x");
      word_list_add(&command, facts.languages[i]);
    }
    word_list_add(&command, user_words.words[i]);
    word_list_add(&command, "-c");
    word_list_add(&command, "-o");
    word_list_add(&command, objects[i]);
    status = run(&command);
  }
  if (status == 0) {
    start_link(&command);
    for (int i = 0; i < count; ++i) {
      if (facts.roles[i] == word_role::language)
        continue;
      word_list_add(&command, facts.roles[i] == word_role::source ? objects[i] : user_words.words[i]);
    }
    finish_link(&command);
    status = run(&command);
  }
  for (int i = 0; i < count; ++i) {
    if (objects[i] != nullptr)
      std::remove(objects[i]);
    std::free(objects[i]);
  }
  std::free(objects);
  return status;
}

// -print-core-options: the words that a compile puts before the user's
// options (the target, the core, the float ABI and the tree's folders),
// one a line, for build files and editors to give to tools that parse the
// code as zor-cc compiles it. This list is their one source.
static constexpr const char print_core_options_option[] = "-print-core-options";

static bool asks_core_options() {
  for (int i = 0; i < user_words.count; ++i)
    if (std::strcmp(user_words.words[i], print_core_options_option) == 0)
      return true;
  return false;
}

static int print_core_options() {
  start_compile(&command);
  for (int i = 1; i < command.count; ++i)
    std::printf("%s\n", command.words[i]);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int driver_main(int argc, char **argv) {
  // With an empty argument vector there is no name to locate the program
  // by, nor one to show in the messages.
  const char *argv0 = argc > 0 ? argv[0] : nullptr;
  const char *shown_name = argv0 != nullptr ? argv0 : wrapper_program_name;
  int user_count = argc > 1 ? argc - 1 : 0;
  user_words = expand_response_files(user_count, argv + (argc > 0 ? 1 : 0));
  facts = read_command_facts(&user_words);
  bool link = facts.mode == driver_mode::link;
  // A build system that runs its tools in a folder of links to their
  // inputs has the paths kept as it gave them: the commands, the compiler's
  // dependency files and its debug information then name the tree as the
  // build does, not where the links lead.
  setup_search_paths(argv0, !facts.keep_prefixes);

  clang_path = find_part("clang", X_OK);
  if (clang_path == nullptr) {
    std::fprintf(stderr, "%s: Cannot find binary '%s'\n", shown_name, "clang");
    return 1;
  }
  if (link) {
    const char *linker = facts.use_lld ? "ld.lld" : "ld";
    linker_path = find_part(linker, X_OK);
    if (linker_path == nullptr) {
      std::fprintf(stderr, "%s: Cannot find binary '%s'\n", shown_name, linker);
      return 1;
    }
    linker_option = str_join("--ld-path=", linker_path, nullptr);
    plugin_path = facts.use_lld ? nullptr : find_part(plugin_name, R_OK);
    if (!facts.use_lld && plugin_path == nullptr) {
      std::fprintf(stderr, "%s: Cannot find plugin '%s'\n", shown_name, plugin_name);
      return 1;
    }
  }
  // tool_dir as it is when its paths are kept or it cannot be resolved,
  // without the final "/"; null only when memory runs out, which the
  // checked copy then reports.
  target_root = facts.keep_prefixes ? nullptr : canonical_path(tool_dir);
  if (target_root == nullptr) {
    target_root = checked_strdup(tool_dir);
    std::size_t length = std::strlen(target_root);
    if (length > 1 && target_root[length - 1] == '/')
      target_root[length - 1] = '\0';
  }
  sysroot_option = str_join("--sysroot=", target_root, nullptr);
  include_dir = str_join(target_root, "/include", nullptr);
  cuda_option = str_join("--cuda-path=", target_root, nullptr);
  library_option = str_join("-L", target_root, "/lib", nullptr);
  features_option = str_join(code_generator_features, facts.hard_float ? "" : ",+soft-float",
                             facts.micromips ? ",+micromips" : "", nullptr);

  if (asks_core_options())
    return print_core_options();

  if (link && facts.sysroot != nullptr) {
    if (!facts.no_start_files)
      start_file = in_system_root("crt0.o");
    if (!facts.no_default_libs) {
      if (char *library = in_system_root("libc.a")) {
        // The folder, with the "/" before the file name.
        *std::strrchr(library, '/') = '\0';
        c_library_folder = str_join("-L", library, nullptr);
        std::free(library);
      }
    }
  }

  if (link && facts.source_count > 0)
    return compile_then_link();

  if (link)
    start_link(&command);
  else
    start_compile(&command);
  for (int i = 1; i < argc; ++i)
    word_list_add(&command, argv[i]);
  if (link)
    finish_link(&command);
  int status = run(&command);
  if (status == 0 && facts.version) {
    char *above = str_join(target_root, "/..", nullptr);
    tree_root = facts.keep_prefixes ? above : canonical_path(above);
    if (tree_root != above)
      std::free(above);
    std::printf("%s: the %s %s toolchain in %s\n", wrapper_program_name, target_machine,
                target_version, tree_root != nullptr ? tree_root : target_root);
    std::fflush(stdout);
  }
  return status;
}
