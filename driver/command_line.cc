#include "driver/command_line.h"

#include "support/alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void word_list_add(word_list *list, const char *word) {
  std::size_t slots = static_cast<std::size_t>(list->count) + 2;
  list->words = static_cast<const char **>(checked_realloc(list->words, slots * sizeof(char *)));
  list->words[list->count++] = word;
  list->words[list->count] = nullptr;
}

// The whole of the open file `fd`, which it closes, as one NUL-ended
// text, or null when it cannot be read.
static char *read_whole_file(int fd) {
  std::size_t size = 0;
  std::size_t capacity = 4096;
  char *text = static_cast<char *>(checked_alloc(capacity));
  for (;;) {
    if (size + 1 == capacity) {
      capacity = checked_size_add(capacity, capacity);
      text = static_cast<char *>(checked_realloc(text, capacity));
    }
    ssize_t n = read(fd, text + size, capacity - size - 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      close(fd);
      std::free(text);
      return nullptr;
    }
    if (n == 0)
      break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  text[size] = '\0';
  return text;
}

static bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A response file being read, and the one that named it: a file that
// names itself, directly or through others, would never end.
struct open_response_file {
  dev_t device;
  ino_t inode;
  const open_response_file *outer;
};

static void add_word(const char *word, word_list *list, const open_response_file *reading);

// Splits `text` into words in place: each word is unquoted into the space
// it came from, which it never outgrows. A backslash takes the next
// character as it is, inside quotes too.
static void add_words_of(char *text, word_list *list, const open_response_file *reading) {
  char *in = text;
  char *out = text;
  for (;;) {
    while (is_blank(*in))
      ++in;
    if (*in == '\0')
      return;
    char *word = out;
    char quote = '\0';
    for (; *in != '\0'; ++in) {
      char c = *in;
      if (c == '\\' && in[1] != '\0') {
        *out++ = *++in;
      } else if (quote != '\0') {
        if (c == quote)
          quote = '\0';
        else
          *out++ = c;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (is_blank(c)) {
        ++in;
        break;
      } else {
        *out++ = c;
      }
    }
    *out++ = '\0';
    add_word(word, list, reading);
  }
}

// Every response file's text, which the words point into; held here, the
// texts stay reachable for leak checkers until the process ends.
static word_list response_texts;

static bool is_being_read(const struct stat &file, const open_response_file *reading) {
  for (; reading != nullptr; reading = reading->outer)
    if (reading->device == file.st_dev && reading->inode == file.st_ino)
      return true;
  return false;
}

static void add_word(const char *word, word_list *list, const open_response_file *reading) {
  if (word[0] == '@' && word[1] != '\0') {
    int fd = open(word + 1, O_RDONLY | O_CLOEXEC);
    struct stat file;
    if (fd >= 0 && (fstat(fd, &file) != 0 || is_being_read(file, reading))) {
      close(fd);
      fd = -1;
    }
    if (char *text = fd >= 0 ? read_whole_file(fd) : nullptr) {
      word_list_add(&response_texts, text);
      open_response_file inner = {file.st_dev, file.st_ino, reading};
      add_words_of(text, list, &inner);
      return;
    }
  }
  word_list_add(list, word);
}

word_list expand_response_files(int argc, char *const *argv) {
  word_list list = {nullptr, 0};
  for (int i = 0; i < argc; ++i)
    add_word(argv[i], &list, nullptr);
  return list;
}

template <std::size_t N> static bool is_one_of(const char *word, const char *const (&table)[N]) {
  for (const char *entry : table)
    if (std::strcmp(word, entry) == 0)
      return true;
  return false;
}

// How clang's option parser reads an option's spelling against a word.
enum class option_kind {
  Flag,                 ///< the whole word, no value
  Joined,               ///< the word's beginning, the rest its value
  CommaJoined,          ///< as Joined, values separated by commas
  Separate,             ///< the whole word, then VALUES words
  MultiArg,             ///< the whole word, then VALUES words
  JoinedOrSeparate,     ///< Joined, or the whole word and the next
  JoinedAndSeparate,    ///< the word's beginning, and the next word
  RemainingArgs,        ///< the whole word; every word after it is an input
  RemainingArgsJoined,  ///< the word's beginning; every word after it too
};

struct clang_option {
  const char *spelling;
  option_kind kind;
  int values;
  /// The option's name in clang's table, or that of the option it stands
  /// for, and its group's.
  const char *id;
  const char *group;
};

// clang's own table of the options its driver takes, read from its option
// definitions when zor-cc is built, sorted by spelling.
static constexpr clang_option clang_options[] = {
#include "clang_options.inc"
};

static constexpr int compare_texts(const char *a, const char *b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

static constexpr bool is_sorted_by_spelling() {
  for (std::size_t i = 1; i < std::size(clang_options); ++i)
    if (compare_texts(clang_options[i - 1].spelling, clang_options[i].spelling) > 0)
      return false;
  return true;
}
static_assert(is_sorted_by_spelling(), "the option table is searched by halves");

static constexpr std::size_t longest_spelling() {
  std::size_t longest = 0;
  for (const clang_option &option : clang_options) {
    std::size_t length = 0;
    while (option.spelling[length] != '\0')
      ++length;
    longest = length > longest ? length : longest;
  }
  return longest;
}

// <0, 0 or >0 as `spelling` sorts before, as or after the first `length`
// characters of `key`.
static int compare_spelling(const char *spelling, const char *key, std::size_t length) {
  int order = std::strncmp(spelling, key, length);
  if (order != 0)
    return order;
  // The first `length` characters are the same, none of them the end.
  return spelling[length] == '\0' ? 0 : 1;
}

static bool takes_whole_word(option_kind kind) {
  return kind == option_kind::Flag || kind == option_kind::Separate || kind == option_kind::MultiArg ||
         kind == option_kind::RemainingArgs;
}

// The option clang reads `word` as: of the spellings that begin it, the
// longest that its kind lets match, and for the whole word one that takes
// the whole word before one that is joined to a value. Null when none.
static const clang_option *clang_option_of(const char *word) {
  std::size_t length = std::strlen(word);
  static constexpr std::size_t longest = longest_spelling();
  for (std::size_t n = length < longest ? length : longest; n > 0; --n) {
    std::size_t low = 0;
    std::size_t high = std::size(clang_options);
    while (low < high) {
      std::size_t middle = low + (high - low) / 2;
      if (compare_spelling(clang_options[middle].spelling, word, n) < 0)
        low = middle + 1;
      else
        high = middle;
    }
    const clang_option *joined = nullptr;
    for (std::size_t i = low; i < std::size(clang_options); ++i) {
      const clang_option &option = clang_options[i];
      if (compare_spelling(option.spelling, word, n) != 0)
        break;
      if (takes_whole_word(option.kind)) {
        if (n == length)
          return &option;
      } else if (joined == nullptr) {
        joined = &option;
      }
    }
    if (joined != nullptr)
      return joined;
  }
  return nullptr;
}

// How many words after `word` are the values of `option`, which it is.
static int values_taken(const clang_option &option, const char *word) {
  switch (option.kind) {
  case option_kind::Separate:
  case option_kind::MultiArg:
  case option_kind::JoinedAndSeparate:
    return option.values;
  case option_kind::JoinedOrSeparate:
    return std::strcmp(word, option.spelling) == 0 ? 1 : 0;
  default:
    return 0;
  }
}

// What clang does with an input, by its name or the -x before it: a
// header it precompiles, and makes nothing to link of it.
enum class input_use { link, compile, precompile, refuse };

// The names clang 14 takes as sources, by their endings, and what zor-cc
// does with each on a link's command line: compiles it for the core, or
// refuses one that cannot give an object for the core (a header, Fortran,
// Ada, CUDA or HIP code, a precompiled header, an interface stub). A
// command whose inputs are all headers makes precompiled headers and
// links nothing. Any other name is the linker's.
struct source_ending {
  const char *ending;
  input_use use;
};
static constexpr source_ending source_endings[] = {
    {"c", input_use::compile},     {"i", input_use::compile},     {"m", input_use::compile},
    {"M", input_use::compile},     {"mi", input_use::compile},    {"mm", input_use::compile},
    {"mii", input_use::compile},   {"C", input_use::compile},     {"cc", input_use::compile},
    {"CC", input_use::compile},    {"cp", input_use::compile},    {"cpp", input_use::compile},
    {"CPP", input_use::compile},   {"cxx", input_use::compile},   {"CXX", input_use::compile},
    {"c++", input_use::compile},   {"C++", input_use::compile},   {"ii", input_use::compile},
    {"ccm", input_use::compile},   {"cppm", input_use::compile},  {"cxxm", input_use::compile},
    {"c++m", input_use::compile},  {"iim", input_use::compile},   {"S", input_use::compile},
    {"s", input_use::compile},     {"asm", input_use::compile},   {"ll", input_use::compile},
    {"bc", input_use::compile},    {"cl", input_use::compile},    {"clcpp", input_use::compile},
    {"rs", input_use::compile},    {"ast", input_use::compile},   {"pcm", input_use::compile},
    {"h", input_use::precompile},      {"H", input_use::precompile},      {"hh", input_use::precompile},
    {"hpp", input_use::precompile},    {"hxx", input_use::precompile},    {"F", input_use::refuse},
    {"f", input_use::refuse},      {"F90", input_use::refuse},    {"f90", input_use::refuse},
    {"F95", input_use::refuse},    {"f95", input_use::refuse},    {"for", input_use::refuse},
    {"FOR", input_use::refuse},    {"fpp", input_use::refuse},    {"FPP", input_use::refuse},
    {"adb", input_use::refuse},    {"ads", input_use::refuse},    {"cu", input_use::refuse},
    {"cui", input_use::refuse},    {"hip", input_use::refuse},    {"gch", input_use::refuse},
    {"pch", input_use::refuse},    {"ifs", input_use::refuse},
};

// The languages of -x (clang's names of its input types) that give an
// object for the core; "object" is the linker's, "none" gives the names
// their say again, and any other is refused.
static constexpr const char *compiled_languages[] = {
    "c",          "c++",          "objective-c",          "objective-c++",
    "cpp-output", "c++-cpp-output", "objective-c-cpp-output", "objc-cpp-output",
    "objective-c++-cpp-output", "objc++-cpp-output", "c++-module", "c++-module-cpp-output",
    "assembler",  "assembler-with-cpp", "ir", "cl", "clcpp", "renderscript", "ast", "pcm",
    "lto-ir",     "lto-bc",
};

static input_use use_by_name(const char *name) {
  const char *dot = std::strrchr(name, '.');
  const char *slash = std::strrchr(name, '/');
  if (dot == nullptr || dot == name || (slash != nullptr && dot < slash + 2))
    return input_use::link;
  for (const source_ending &entry : source_endings)
    if (std::strcmp(dot + 1, entry.ending) == 0)
      return entry.use;
  return input_use::link;
}

static input_use use_by_language(const char *language) {
  if (is_one_of(language, compiled_languages))
    return input_use::compile;
  std::size_t length = std::strlen(language);
  if ((length > 7 && std::strcmp(language + length - 7, "-header") == 0) ||
      std::strstr(language, "-header-cpp-output") != nullptr)
    return input_use::precompile;
  return std::strcmp(language, "object") == 0 ? input_use::link : input_use::refuse;
}

// Options that only the link uses, by the names in clang's table; those
// that are inputs of their own make a command with one of them and no
// file a link.
static constexpr const char *link_option_ids[] = {
    "Xlinker", "T",     "Tbss",         "Tdata",         "Ttext",      "u",          "e",
    "z",       "l",     "L",            "Wl_COMMA",      "static",     "shared",     "nostdlib",
    "nostartfiles",     "nodefaultlibs", "nolibc",        "pie",        "nopie",      "static_pie",
    "rdynamic", "s",    "r",            "static_libgcc", "shared_libgcc", "fuse_ld_EQ", "ld_path_EQ",
};
static constexpr const char *linker_input_ids[] = {"Xlinker", "l", "Wl_COMMA"};

// Options after which the compiler stops before the link.
static constexpr const char *compile_only_options[] = {
    "-c", "-S", "-E", "-fsyntax-only", "-M", "-MM", "--precompile", "-emit-ast", "--analyze",
};
// Options that ask the compiler something instead of having it build.
static constexpr const char *query_options[] = {"--version", "--help", "-help", "-dumpmachine",
                                                "-dumpversion"};

// The groups of clang's options that ask for debug information.
static constexpr const char *debug_groups[] = {"g_Group", "gN_Group", "ggdbN_Group", "gTune_Group"};

command_facts read_command_facts(const word_list *args) {
  command_facts facts = {};
  std::size_t count = static_cast<std::size_t>(args->count);
  facts.roles = static_cast<word_role *>(checked_calloc(count, sizeof(word_role)));
  facts.languages = static_cast<const char **>(checked_calloc(count, sizeof(char *)));
  const char *language = nullptr;
  bool compile_only = false;
  bool query = false;
  bool has_inputs = false;
  // Inputs other than headers, linker options that are inputs among them.
  bool links_inputs = false;
  bool options_ended = false;

  for (std::size_t i = 0; i < count; ++i) {
    const char *word = args->words[i];

    if (options_ended || word[0] != '-' || word[1] == '\0') {
      has_inputs = true;
      // "-x none" gives the names their say again.
      bool named_language = language != nullptr && std::strcmp(language, "none") != 0;
      input_use use = named_language ? use_by_language(language) : use_by_name(word);
      facts.languages[i] = named_language ? language : nullptr;
      links_inputs = links_inputs || use != input_use::precompile;
      if (use == input_use::compile) {
        facts.roles[i] = word_role::source;
        ++facts.source_count;
      } else {
        facts.roles[i] = use == input_use::link ? word_role::input : word_role::refused;
      }
      continue;
    }

    const clang_option *option = clang_option_of(word);
    const char *id = option != nullptr ? option->id : "";
    int values = option != nullptr ? values_taken(*option, word) : 0;
    // The option's (first) value, null when the command ends before it.
    const char *value = nullptr;
    if (option != nullptr)
      value = values == 0 ? word + std::strlen(option->spelling) : i + 1 < count ? args->words[i + 1] : nullptr;
    // Gives the word and its values the role.
    auto take = [&](word_role role) {
      facts.roles[i] = role;
      for (int taken = 0; taken < values && i + 1 < count; ++taken)
        facts.roles[++i] = role;
    };

    if (option != nullptr && (option->kind == option_kind::RemainingArgs ||
                              option->kind == option_kind::RemainingArgsJoined)) {
      options_ended = true;
      facts.options_ended = true;
      take(word_role::link_option);
      continue;
    }
    if (std::strcmp(id, "o") == 0) {
      facts.output = value;
      take(word_role::output);
      continue;
    }
    if (std::strcmp(id, "x") == 0) {
      language = value;
      take(word_role::language);
      continue;
    }
    if (is_one_of(id, link_option_ids)) {
      facts.no_start_files = facts.no_start_files || std::strcmp(id, "nostartfiles") == 0 ||
                             std::strcmp(id, "nostdlib") == 0;
      facts.no_default_libs = facts.no_default_libs || std::strcmp(id, "nodefaultlibs") == 0 ||
                              std::strcmp(id, "nolibc") == 0 || std::strcmp(id, "nostdlib") == 0;
      facts.no_runtime = facts.no_runtime || std::strcmp(id, "nodefaultlibs") == 0 ||
                         std::strcmp(id, "nostdlib") == 0;
      facts.relocatable = facts.relocatable || std::strcmp(id, "r") == 0;
      has_inputs = has_inputs || is_one_of(id, linker_input_ids);
      links_inputs = links_inputs || is_one_of(id, linker_input_ids);
      if (std::strcmp(id, "fuse_ld_EQ") == 0)
        facts.use_lld = std::strcmp(value, "lld") == 0 || std::strcmp(value, "ld.lld") == 0;
      take(word_role::link_option);
      continue;
    }
    if (std::strcmp(id, "_sysroot_EQ") == 0)
      facts.sysroot = value;
    take(word_role::option);

    compile_only = compile_only || is_one_of(word, compile_only_options);
    query = query || is_one_of(word, query_options) || std::strncmp(word, "-print-", 7) == 0;
    facts.version = facts.version || std::strcmp(word, "--version") == 0;
    facts.verbose = facts.verbose || std::strcmp(word, "-v") == 0 || std::strcmp(word, "-###") == 0;
    if (option != nullptr && is_one_of(option->group, debug_groups))
      facts.debug_info = std::strcmp(id, "g0") != 0 && std::strcmp(id, "ggdb0") != 0;
    if (std::strcmp(id, "fno_integrated_as") == 0 || std::strcmp(id, "fintegrated_as") == 0)
      facts.external_assembler = id[1] == 'n';
    if (std::strcmp(id, "gsplit_dwarf") == 0)
      facts.split_dwarf = true;
    else if (std::strcmp(id, "gsplit_dwarf_EQ") == 0)
      facts.split_dwarf = std::strcmp(value, "split") == 0;
    else if (std::strcmp(id, "gno_split_dwarf") == 0)
      facts.split_dwarf = false;
    else if (std::strcmp(id, "MD") == 0 || std::strcmp(id, "MMD") == 0)
      facts.dependency_file = true;
    else if (std::strcmp(id, "MF") == 0)
      facts.dependency_file_named = true;
    else if (std::strcmp(id, "MT") == 0 || std::strcmp(id, "MQ") == 0)
      facts.dependency_target_named = true;
    else if (std::strcmp(id, "save_temps_EQ") == 0)
      facts.save_temps = value == nullptr || *value == '\0' || std::strcmp(value, "cwd") == 0 ? 'c'
                         : std::strcmp(value, "obj") == 0                                  ? 'o'
                                                                                           : '\0';
    facts.print_runtime = facts.print_runtime || std::strcmp(id, "print_libgcc_file_name") == 0;
    // Every -O but -O0 optimises: -O alone is -O1.
    if (std::strcmp(id, "O") == 0 || (option != nullptr && std::strcmp(option->group, "O_Group") == 0))
      facts.optimize = std::strcmp(id, "O0") != 0;
    if (std::strcmp(word, "-msoft-float") == 0 || std::strcmp(word, "-mfloat-abi=soft") == 0)
      facts.hard_float = false;
    else if (std::strcmp(word, "-mhard-float") == 0 || std::strcmp(word, "-mfloat-abi=hard") == 0)
      facts.hard_float = true;
    else if (std::strcmp(word, "-mmicromips") == 0)
      facts.micromips = true;
    else if (std::strcmp(word, "-mno-micromips") == 0)
      facts.micromips = false;
    else if (std::strcmp(word, "-flto") == 0 || std::strncmp(word, "-flto=", 6) == 0)
      facts.lto = true;
    else if (std::strcmp(word, "-fno-lto") == 0)
      facts.lto = false;
    else if (std::strcmp(word, "-no-canonical-prefixes") == 0)
      facts.keep_prefixes = true;
    else if (std::strcmp(word, "-canonical-prefixes") == 0)
      facts.keep_prefixes = false;
  }

  if (query)
    facts.mode = driver_mode::query;
  else if (compile_only || (has_inputs && !links_inputs))
    facts.mode = driver_mode::compile;
  else if (has_inputs)
    facts.mode = driver_mode::link;
  else
    facts.mode = driver_mode::query;
  return facts;
}
