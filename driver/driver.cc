#include "driver/driver.h"

#include "driver/command_line.h"
#include "paths/relocate.h"
#include "support/error_text.h"
#include "support/alloc.h"
#include "support/join.h"
#include "support/temp_file.h"
#include "tree/run_tool.h"
#include "tree/search_paths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Build settings: the program's name and the target's.
static constexpr const char wrapper_program_name[] = ZOR_WRAPPER_PROGRAM_NAME;
static constexpr const char target_machine[] = ZOR_TARGET_MACHINE;
static constexpr const char target_version[] = ZOR_TARGET_VERSION;

static constexpr const char plugin_name[] = "liblto_plugin.so";
// The plugin that clang hands GNU ld itself when -flto is on the link's
// command line: its own, beside its resource folder.
static constexpr const char lto_plugin_path[] = "/lib/LLVMgold.so";

// What the build machine's environment would change in clang's work: the
// folders of headers it adds, the folders where it looks for the programs
// it runs (the assembler) and for libraries.
static constexpr const char *build_machine_variables[] = {
    "CPATH",         "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "OBJC_INCLUDE_PATH",
    "OBJCPLUS_INCLUDE_PATH", "COMPILER_PATH", "LIBRARY_PATH",
};

// The tools of the tree that read this compiler's objects, bitcode too:
// what -print-prog-name= names for the target's ar, nm, ranlib and strip.
static constexpr const char *wrapped_tools[] = {"ar", "nm", "ranlib", "strip"};

// A command line longer than this goes to clang in a response file: far
// below the system's limit for one exec, which the environment shares.
static constexpr std::size_t longest_command = 128 * 1024;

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
// Without a start file nothing would call main, and the code generator of
// a -flto link would drop it along with every call it makes: a function
// that nobody defines would then link. Asked for, main stays, and so do
// its calls; an image whose entry is _start alone links as before.
static constexpr const char *keep_main_options[] = {"-Xlinker", "--undefined=main"};
// In one clang run each option is used by the compile or by the link;
// split in two, each would warn of those of the other.
static constexpr const char split_option[] = "-Qunused-arguments";

// The code generator compiles the bitcode at link time with its own
// defaults, and the compiler's options do not reach it. Without these it
// marks the objects it makes as mips32 abicalls code, or soft-float code as
// hard-float, and the linker warns. With -flto on the link's command line
// clang passes the plugin (the tree's, as ulmatra/lib/LLVMgold.so), the
// core and the optimisation level itself.
static constexpr const char code_generator_core[] = "-plugin-opt=mcpu=mips32r2";
static constexpr const char code_generator_features[] = "-plugin-opt=-mattr=+noabicalls";

// The compiler runtime, one archive per core variant, each in a folder of
// the tree's library folder named for the options that select it.
static constexpr const char runtime_name[] = "libclang_rt.builtins.a";

// Optimised code keeps no frame pointer, as MIPS compilers do, unless the
// user's own options (which come after it) ask for one.
static constexpr const char omit_frame_pointer[] = "-fomit-frame-pointer";

// clang's C++ personality: sources compiled as C++ whatever their names.
static constexpr const char cxx_mode[] = "--driver-mode=g++";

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
[[gnu::used]] static char *program_dir_option;
[[gnu::used]] static char *assembler_path;
[[gnu::used]] static char *work_folder;
[[gnu::used]] static char **objects;
[[gnu::used]] static char *response_file;
[[gnu::used]] static char *response_option;
[[gnu::used]] static word_list shown_command;
[[gnu::used]] static char *start_file;
[[gnu::used]] static char *c_library_folder;
[[gnu::used]] static char *c_library;
[[gnu::used]] static char *runtime_path;
static bool cxx_personality;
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
  if (cxx_personality)
    word_list_add(list, cxx_mode);
  word_list_add(list, target);
  add_all(list, core_options);
  if (facts.hard_float)
    add_all(list, hard_float_options);
  else
    add_all(list, soft_float_options);
  word_list_add(list, sysroot_option);
  // The programs clang runs (the assembler) are the tree's.
  word_list_add(list, program_dir_option);
}

static void start_compile(word_list *list) {
  start_command(list, compile_target);
  // The header of the runtime objects.
  word_list_add(list, "-isystem");
  word_list_add(list, include_dir);
  if (facts.optimize)
    word_list_add(list, omit_frame_pointer);
}

static void start_link(word_list *list) {
  start_command(list, link_target);
  add_all(list, image_options);
  if (!facts.relocatable)
    add_all(list, keep_main_options);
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

// The core's options that zor-cc prints go into compile commands, and
// build systems that name the compiler with them (Meson's cross files) put
// them into links too. All but the compile target work there as they do
// in a compile; a link names the link target instead. (After "--" the
// word is an input's name.)
static bool is_link_word(const char *word) {
  return std::strcmp(word, compile_target) != 0;
}

// The C library, then the compiler runtime, which the C library's code
// calls too, as the code generator's does; a relocatable link, whose
// object is linked again, takes no runtime. After "--" every word is an
// input: the library by its path.
static void finish_link(word_list *list) {
  if (c_library_folder != nullptr)
    word_list_add(list, facts.options_ended ? c_library : "-lc");
  if (!facts.no_runtime && !facts.relocatable)
    word_list_add(list, runtime_path);
}

// The program's name ends in "++" (zor-c++): its C++ personality.
static bool names_cxx(const char *name) {
  std::size_t length = std::strlen(name);
  return length >= 2 && std::strcmp(name + length - 2, "++") == 0;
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

// A word as clang reads it in a response file: in double quotes, with
// the quote and the backslash escaped.
static void write_quoted(std::FILE *file, const char *word) {
  std::fputc('"', file);
  for (const char *c = word; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\')
      std::fputc('\\', file);
    std::fputc(*c, file);
  }
  std::fputs("\"\n", file);
}

// `list` itself, or, when its words are too long for one exec, clang and
// a response file of zor-cc's own that holds them (in the work folder,
// made if need be, and removed with it).
static const word_list *fitting(const word_list *list) {
  std::size_t length = 0;
  for (int i = 1; i < list->count; ++i)
    length += std::strlen(list->words[i]) + 1;
  if (length <= longest_command)
    return list;
  if (work_folder == nullptr)
    work_folder = create_temp_folder();
  std::free(response_file);
  response_file = str_join(work_folder, "/command", nullptr);
  std::FILE *file = std::fopen(response_file, "w");
  bool written = file != nullptr;
  for (int i = 1; written && i < list->count; ++i)
    write_quoted(file, list->words[i]);
  written = written && std::ferror(file) == 0;
  if (file != nullptr && std::fclose(file) != 0)
    written = false;
  if (!written) {
    std::fprintf(stderr, "%s: error: cannot write %s: %s\n", wrapper_program_name, response_file,
                 error_text(errno));
    return nullptr;
  }
  std::free(response_option);
  response_option = str_join("@", response_file, nullptr);
  std::free(shown_command.words);
  shown_command = {nullptr, 0};
  word_list_add(&shown_command, list->words[0]);
  word_list_add(&shown_command, response_option);
  return &shown_command;
}

// A signal that ends zor-cc ends the tool it waits for first; zor-cc
// then removes what it made, and ends by the same signal.
static volatile std::sig_atomic_t caught_signal;
static constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

static void pass_on(int signal_number) {
  caught_signal = signal_number;
  if (pid_t tool = running_tool)
    kill(tool, signal_number);
}

// Signals that the parent left ignored (nohup) stay ignored.
static void catch_ending_signals() {
  for (int signal_number : ending_signals) {
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
      continue;
    action = {};
    action.sa_handler = pass_on;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

// `path` with the extension of its last part replaced by `extension`.
static char *with_extension(const char *path, const char *extension) {
  const char *name = base_name(path);
  const char *dot = std::strrchr(name, '.');
  std::size_t kept = dot != nullptr && dot != name ? static_cast<std::size_t>(dot - path) : std::strlen(path);
  char *head = checked_strdup(path);
  head[kept] = '\0';
  char *joined = str_join(head, extension, nullptr);
  std::free(head);
  return joined;
}

// Removes the work folder and what zor-cc put there: the response file,
// and the objects with the debug information that clang writes beside an
// object it splits it off of.
static void remove_work() {
  if (work_folder == nullptr)
    return;
  if (response_file != nullptr)
    std::remove(response_file);
  for (int i = 0; objects != nullptr && i < user_words.count && facts.save_temps == '\0'; ++i) {
    if (objects[i] == nullptr)
      continue;
    std::remove(objects[i]);
    char *beside = with_extension(objects[i], ".dwo");
    std::remove(beside);
    std::free(beside);
  }
  rmdir(work_folder);
}

[[noreturn]] static void end_by_signal(int signal_number) {
  remove_work();
  std::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

static int run(const word_list *command) {
  if (caught_signal != 0)
    end_by_signal(caught_signal);
  const word_list *list = fitting(command);
  if (list == nullptr)
    return 1;
  if (facts.verbose) {
    for (int i = 0; i < list->count; ++i)
      show_word(list->words[i]);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  int status = run_tool(list->words[0], const_cast<char *const *>(list->words));
  if (caught_signal != 0)
    end_by_signal(caught_signal);
  return status;
}

// The part of `path` after its last "/" without its extension, in a new
// text.
static char *stem_of(const char *path) {
  char *stem = checked_strdup(base_name(path));
  if (char *dot = std::strrchr(stem, '.'); dot != nullptr && dot != stem)
    *dot = '\0';
  return stem;
}

// Where the object of source `index` goes: where clang keeps it with
// -save-temps (the output's folder for =obj, else the working folder),
// else in the work folder, by its number, so that two sources of one
// name get two objects.
static char *object_path(int index, const char *stem) {
  if (facts.save_temps == 'o' && facts.output != nullptr) {
    char *folder = checked_strdup(facts.output);
    *const_cast<char *>(base_name(folder)) = '\0';
    char *path = str_join(folder, stem, ".o", nullptr);
    std::free(folder);
    return path;
  }
  if (facts.save_temps != '\0')
    return str_join(stem, ".o", nullptr);
  char number[16];
  std::snprintf(number, sizeof number, "%d", index);
  return str_join(work_folder, "/", number, "-", stem, ".o", nullptr);
}

// The side outputs that clang names after the link's output or the
// source when it compiles and links in one run, where clang puts them;
// the texts go into `owned`, freed by the caller.
static void add_side_outputs(word_list *list, const char *stem, word_list *owned) {
  auto own = [owned](char *text) {
    word_list_add(owned, text);
    return text;
  };
  if (facts.dependency_file && !facts.dependency_file_named) {
    word_list_add(list, "-MF");
    word_list_add(list, own(facts.output != nullptr ? with_extension(facts.output, ".d")
                                                    : str_join(stem, ".d", nullptr)));
  }
  if (facts.dependency_file && !facts.dependency_target_named) {
    word_list_add(list, "-MQ");
    word_list_add(list, facts.output != nullptr ? facts.output : own(str_join(stem, ".o", nullptr)));
  }
  // The assembler of -save-temps names the file after the object, which
  // is then no temporary one: clang's own choice is kept.
  if (facts.split_dwarf && facts.debug_info && facts.save_temps == '\0') {
    const char *dwo = own(str_join(stem, ".dwo", nullptr));
    static constexpr const char *dwo_options[] = {"-split-dwarf-file", "-split-dwarf-output"};
    for (const char *option : dwo_options) {
      word_list_add(list, "-Xclang");
      word_list_add(list, option);
      word_list_add(list, "-Xclang");
      word_list_add(list, dwo);
    }
  }
}

// A link whose command line holds sources: each is compiled for the core
// into an object of its own, with the user's options but those of the
// link, and the objects are linked in the sources' places. The objects lie
// in a folder of this run's own, removed at the end.
static int compile_then_link() {
  int count = user_words.count;
  objects = static_cast<char **>(checked_calloc(static_cast<std::size_t>(count), sizeof(char *)));
  if (work_folder == nullptr)
    work_folder = create_temp_folder();
  int status = 0;
  bool options_ended = false;
  for (int i = 0; i < count && status == 0; ++i) {
    options_ended = options_ended || std::strcmp(user_words.words[i], "--") == 0;
    if (facts.roles[i] != word_role::source)
      continue;
    char *stem = stem_of(user_words.words[i]);
    objects[i] = object_path(i, stem);
    word_list owned = {nullptr, 0};
    start_compile(&command);
    word_list_add(&command, split_option);
    for (int j = 0; j < count; ++j)
      if (facts.roles[j] == word_role::option)
        word_list_add(&command, user_words.words[j]);
    add_side_outputs(&command, stem, &owned);
    word_list_add(&command, "-c");
    word_list_add(&command, "-o");
    word_list_add(&command, objects[i]);
    if (facts.languages[i] != nullptr) {
      word_list_add(&command, "-x");
      word_list_add(&command, facts.languages[i]);
    }
    if (options_ended)
      word_list_add(&command, "--");
    word_list_add(&command, user_words.words[i]);
    status = run(&command);
    for (int j = 0; j < owned.count; ++j)
      std::free(const_cast<char *>(owned.words[j]));
    std::free(owned.words);
    std::free(stem);
  }
  if (status == 0) {
    start_link(&command);
    word_list_add(&command, split_option);
    for (int i = 0; i < count; ++i) {
      if (facts.roles[i] == word_role::language ||
          (facts.roles[i] == word_role::option && !is_link_word(user_words.words[i])))
        continue;
      word_list_add(&command, facts.roles[i] == word_role::source ? objects[i] : user_words.words[i]);
    }
    finish_link(&command);
    status = run(&command);
  }
  remove_work();
  return status;
}

// A link's input that clang would compile, but not for the core: refused
// before anything runs. False when there is none.
static bool refuses_inputs() {
  bool refused = false;
  for (int i = 0; i < user_words.count; ++i)
    if (facts.roles[i] == word_role::refused) {
      std::fprintf(stderr, "%s: error: cannot compile '%s' for the core\n", wrapper_program_name,
                   user_words.words[i]);
      refused = true;
    }
  return refused;
}

// -print-prog-name= of a tool that zor-cc's tree wraps: the wrapper
// beside zor-cc, else its bare name, as clang names a program it does not
// find. True when `word` asks that and the answer was printed.
static bool names_wrapper(const char *word) {
  static constexpr char question[] = "-print-prog-name=";
  if (std::strncmp(word, question, sizeof question - 1) != 0)
    return false;
  const char *tool = word + sizeof question - 1;
  for (const char *wrapped : wrapped_tools)
    if (std::strcmp(tool, wrapped) == 0) {
      char *path = str_join(bin_dir, "zor-", tool, nullptr);
      if (access(path, X_OK) == 0)
        std::printf("%s\n", path);
      else
        std::printf("zor-%s\n", tool);
      std::free(path);
      return true;
    }
  return false;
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
  cxx_personality = argv0 != nullptr && names_cxx(argv0);
  int user_count = argc > 1 ? argc - 1 : 0;
  user_words = expand_response_files(user_count, argv + (argc > 0 ? 1 : 0));
  facts = read_command_facts(&user_words);
  bool link = facts.mode == driver_mode::link;
  for (const char *variable : build_machine_variables)
    unsetenv(variable);
  catch_ending_signals();
  // A build system that runs its tools in a folder of links to their
  // inputs has the paths kept as it gave them: the commands, the compiler's
  // dependency files and its debug information then name the tree as the
  // build does, not where the links lead.
  setup_search_paths(argv0, !facts.keep_prefixes);
  if (facts.mode == driver_mode::query && user_words.count == 1 && names_wrapper(user_words.words[0])) {
    std::fflush(stdout);
    return 0;
  }
  if (link && refuses_inputs())
    return 1;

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
  // ld.lld reads bitcode itself. GNU ld takes the tree's plugin from
  // zor-cc, or with -flto clang's own from clang.
  if (link && !facts.use_lld && facts.lto) {
    plugin_path = str_join(target_root, lto_plugin_path, nullptr);
    if (access(plugin_path, R_OK) != 0) {
      std::fprintf(stderr, "%s: Cannot find plugin '%s'\n", shown_name, plugin_path);
      return 1;
    }
  } else if (link && !facts.use_lld) {
    plugin_path = find_part(plugin_name, R_OK);
    if (plugin_path == nullptr) {
      std::fprintf(stderr, "%s: Cannot find plugin '%s'\n", shown_name, plugin_name);
      return 1;
    }
  }
  sysroot_option = str_join("--sysroot=", target_root, nullptr);
  program_dir_option = str_join("-B", target_root, "/bin/", nullptr);
  // An assembler program is the tree's or none: clang looks for one in
  // the folder of -B first, and along PATH next.
  if (facts.mode != driver_mode::query && facts.external_assembler) {
    assembler_path = str_join(target_root, "/bin/as", nullptr);
    if (access(assembler_path, X_OK) != 0) {
      std::fprintf(stderr, "%s: Cannot find binary '%s'\n", shown_name, "as");
      return 1;
    }
  }
  include_dir = str_join(target_root, "/include", nullptr);
  cuda_option = str_join("--cuda-path=", target_root, nullptr);
  library_option = str_join("-L", target_root, "/lib", nullptr);
  runtime_path = str_join(target_root, "/lib/", facts.micromips ? "micromips-" : "",
                          facts.hard_float ? "hard-float/" : "soft-float/", runtime_name, nullptr);
  if (facts.print_runtime) {
    std::printf("%s\n", runtime_path);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  features_option = str_join(code_generator_features, facts.hard_float ? "" : ",+soft-float",
                             facts.micromips ? ",+micromips" : "", nullptr);

  if (asks_core_options())
    return print_core_options();

  if (link && facts.sysroot != nullptr) {
    if (!facts.no_start_files)
      start_file = in_system_root("crt0.o");
    if (!facts.no_default_libs) {
      if ((c_library = in_system_root("libc.a"))) {
        // The folder, without the "/" before the file name.
        char *folder = checked_strdup(c_library);
        *std::strrchr(folder, '/') = '\0';
        c_library_folder = str_join("-L", folder, nullptr);
        std::free(folder);
      }
    }
  }

  if (link && facts.source_count > 0)
    return compile_then_link();

  if (link)
    start_link(&command);
  else
    start_compile(&command);
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    if (!link || options_ended || is_link_word(argv[i]))
      word_list_add(&command, argv[i]);
    options_ended = options_ended || std::strcmp(argv[i], "--") == 0;
  }
  if (link)
    finish_link(&command);
  int status = run(&command);
  remove_work();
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
