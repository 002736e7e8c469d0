// What zor-cc reads of a compiler command line before it adds its own
// options: what the command does (compile, link, or only answer a
// question), for which float ABI and encoding, with which linker, and
// which words are source files, options or the output. Response files
// ("@file") are read as the compiler reads them.
#ifndef ZOR_DRIVER_COMMAND_LINE_H
#define ZOR_DRIVER_COMMAND_LINE_H

/// A growable, null-ended vector of words that it borrows.
struct word_list {
  /// Null-ended; null while nothing was added.
  const char **words;
  int count;
};

/// Appends `word` (borrowed, not copied).
void word_list_add(word_list *list, const char *word);

/// The words of `argc` arguments with every readable response file
/// replaced by the words it holds, recursively, split and unquoted as the
/// compiler does (blanks separate, quotes group, a backslash escapes, also
/// inside quotes). An unreadable one stays a word, as the compiler takes
/// it for a file name, and so does one that names a file being read
/// already (the same device and inode), which would never end. The texts
/// read are kept until the process ends.
[[nodiscard]] word_list expand_response_files(int argc, char *const *argv);

/// What one word of the command line is.
enum class word_role {
  option,           ///< any other option, or its value
  link_option,      ///< an option only the link uses, or its value
  language,         ///< -x and its value, which apply to the inputs after it
  output,           ///< -o and its value
  source,           ///< an input that is compiled (by its name or the -x before it)
  input,            ///< any other input: an object, a library, a linker script
  refused,          ///< an input the compiler would compile, but not for the core
};

enum class driver_mode {
  compile,  ///< -c, -S, -E and the like: nothing is linked
  link,     ///< inputs (files, -l, -Wl,) and nothing that stops before the link
  query,    ///< no inputs, or a question such as --version or -print-prog-name=
};

/// What the driver needs to know of a command line.
struct command_facts {
  driver_mode mode;
  /// The last of -msoft-float/-mhard-float (or -mfloat-abi=) chose hard.
  bool hard_float;
  /// The last of -mmicromips/-mno-micromips chose microMIPS.
  bool micromips;
  /// The last -fuse-ld= named lld.
  bool use_lld;
  /// The last of -flto, -flto=..., -fno-lto turned link-time optimisation on.
  bool lto;
  /// The last of -fno-integrated-as and -fintegrated-as chose an assembler
  /// program over clang's own.
  bool external_assembler;
  /// -v or -###: the commands are shown.
  bool verbose;
  /// --version: the driver names itself after the compiler's answer.
  bool version;
  /// The last of -no-canonical-prefixes/-canonical-prefixes chose to keep
  /// the tree's paths as the program was started by, links unresolved.
  bool keep_prefixes;
  /// The last --sysroot's folder, the user's C library; null when none.
  const char *sysroot;
  /// -r: the link makes an object, not an image.
  bool relocatable;
  /// -nostartfiles or -nostdlib: no start file of the system root's.
  bool no_start_files;
  /// -nodefaultlibs, -nolibc or -nostdlib: no C library of its.
  bool no_default_libs;
  /// The last of -g0 and the options that ask for debug information
  /// asked for it.
  bool debug_info;
  /// The last of -gsplit-dwarf(=split) and -gno-split-dwarf
  /// (-gsplit-dwarf=single) chose a separate file of debug information.
  bool split_dwarf;
  /// -MD or -MMD: a dependency file beside the compile's output.
  bool dependency_file;
  /// -MF, -MT or -MQ: the dependency file's name or target is the user's.
  bool dependency_file_named;
  bool dependency_target_named;
  /// -save-temps or -save-temps=cwd ('c'), -save-temps=obj ('o'), else 0.
  char save_temps;
  /// The value of the last -o (null when none): the link's output.
  const char *output;
  /// "--": every word after it is an input.
  bool options_ended;
  /// -nodefaultlibs or -nostdlib: no compiler runtime either.
  bool no_runtime;
  /// The last -O option asked for optimisation (any but -O0).
  bool optimize;
  /// -print-libgcc-file-name: the question is which runtime a link takes.
  bool print_runtime;
  /// Inputs that are compiled.
  int source_count;
  /// One role per word, and for each source the language of the -x in
  /// force before it (null when its name decides).
  word_role *roles;
  const char **languages;
};

/// Reads the words of `args` (response files already expanded).
[[nodiscard]] command_facts read_command_facts(const word_list *args);

#endif
