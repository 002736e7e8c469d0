#include "driver/command_line.h"

#include "support/alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void word_list_add(word_list *list, const char *word) {
  std::size_t slots = static_cast<std::size_t>(list->count) + 2;
  list->words = static_cast<const char **>(checked_realloc(list->words, slots * sizeof(char *)));
  list->words[list->count++] = word;
  list->words[list->count] = nullptr;
}

// The whole file as one NUL-ended text, or null when it cannot be read.
static char *read_whole_file(const char *name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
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

// A response file that names itself, directly or through others, would
// never end; the compiler refuses such a command, and so the words past
// this depth are left as they are for it to say so.
static constexpr int response_file_depth_limit = 32;

static void add_word(const char *word, word_list *list, int depth);

// Splits `text` into words in place: each word is unquoted into the space
// it came from, which it never outgrows.
static void add_words_of(char *text, word_list *list, int depth) {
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
      if (quote == '\'') {
        if (c == '\'')
          quote = '\0';
        else
          *out++ = c;
      } else if (c == '\\' && in[1] != '\0') {
        *out++ = *++in;
      } else if (quote == '"') {
        if (c == '"')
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
    add_word(word, list, depth);
  }
}

// Every response file's text, which the words point into; held here, the
// texts stay reachable for leak checkers until the process ends.
static word_list response_texts;

static void add_word(const char *word, word_list *list, int depth) {
  if (word[0] == '@' && word[1] != '\0' && depth < response_file_depth_limit) {
    if (char *text = read_whole_file(word + 1)) {
      word_list_add(&response_texts, text);
      add_words_of(text, list, depth + 1);
      return;
    }
  }
  word_list_add(list, word);
}

word_list expand_response_files(int argc, char *const *argv) {
  word_list list = {nullptr, 0};
  for (int i = 0; i < argc; ++i)
    add_word(argv[i], &list, 0);
  return list;
}

template <std::size_t N> static bool is_one_of(const char *word, const char *const (&table)[N]) {
  for (const char *entry : table)
    if (std::strcmp(word, entry) == 0)
      return true;
  return false;
}

template <std::size_t N> static bool starts_with_one_of(const char *word, const char *const (&table)[N]) {
  for (const char *prefix : table)
    if (std::strncmp(word, prefix, std::strlen(prefix)) == 0)
      return true;
  return false;
}

// Names whose ending makes an input a source that the compiler compiles
// rather than hands to the linker: C, C++, Objective-C, assembly (plain
// and preprocessed), and LLVM's own text and bitcode.
static constexpr const char *source_endings[] = {
    "c",  "i",   "cc", "cp", "cxx", "cpp", "CPP", "c++", "C", "ii", "m", "mi",
    "mm", "mii", "M",  "s",  "S",   "sx",  "ll",  "bc",
};

static bool has_source_ending(const char *name) {
  const char *dot = std::strrchr(name, '.');
  const char *slash = std::strrchr(name, '/');
  if (dot == nullptr || dot == name || (slash != nullptr && dot < slash + 2))
    return false;
  return is_one_of(dot + 1, source_endings);
}

// Options that only the link uses; those in the first table take the next
// word as their value.
static constexpr const char *link_options_with_value[] = {"-Xlinker", "-T", "-u", "-e",
                                                          "-z",       "-l", "-L"};
static constexpr const char *link_options[] = {
    "-static",  "-shared",     "-nostdlib", "-nostartfiles",  "-nodefaultlibs",  "-nolibc",
    "-pie",     "-no-pie",     "-static-pie", "-rdynamic",    "-s",              "-r",
    "-static-libgcc", "-shared-libgcc",
};
static constexpr const char *joined_link_options[] = {"-Wl,", "-l", "-L", "-T", "-fuse-ld=",
                                                      "--ld-path="};
// Those among the link's options that are inputs of their own: a command
// with one of them and no file still links.
static constexpr const char *joined_linker_inputs[] = {"-Wl,", "-l"};
static constexpr const char *linker_inputs_with_value[] = {"-Xlinker", "-l"};

// Other options whose value is the next word when they stand alone.
static constexpr const char *options_with_value[] = {
    "-I",           "-D",          "-U",          "-G",          "-MF",
    "-MT",          "-MQ",         "-MJ",         "-include",    "-imacros",
    "-isystem",     "-idirafter",  "-iquote",     "-iprefix",    "-iwithprefix",
    "-iwithprefixbefore", "-isysroot", "-isystem-after", "-ivfsoverlay", "-iframework",
    "-cxx-isystem", "-Xclang",     "-Xassembler", "-Xpreprocessor", "-Xanalyzer",
    "-mllvm",       "--param",     "-target",     "-arch",       "-F",
    "-A",           "-resource-dir", "--sysroot", "-dependency-file", "-dependency-dot",
    "-serialize-diagnostics", "-working-directory", "-ccc-gcc-name", "-ccc-install-dir",
};

// Options after which the compiler stops before the link.
static constexpr const char *compile_only_options[] = {
    "-c", "-S", "-E", "-fsyntax-only", "-M", "-MM", "--precompile", "-emit-ast", "--analyze",
};
// Options that ask the compiler something instead of having it build.
static constexpr const char *query_options[] = {"--version", "--help", "-help", "-dumpmachine",
                                                "-dumpversion"};
static constexpr const char *joined_query_options[] = {"-print-"};

// An option written with its value in one word ("-ofile") as against one
// of the compiler's own options that begin the same way ("-objcmt-...").
static bool is_joined_output(const char *word) {
  return std::strncmp(word, "-o", 2) == 0 && word[2] != '\0' && std::strncmp(word, "-obj", 4) != 0;
}

command_facts read_command_facts(const word_list *args) {
  command_facts facts = {};
  std::size_t count = static_cast<std::size_t>(args->count);
  facts.roles = static_cast<word_role *>(checked_calloc(count, sizeof(word_role)));
  facts.languages = static_cast<const char **>(checked_calloc(count, sizeof(char *)));
  const char *language = nullptr;
  bool compile_only = false;
  bool query = false;
  bool has_inputs = false;

  for (std::size_t i = 0; i < count; ++i) {
    const char *word = args->words[i];
    bool has_value = i + 1 < count;
    // Gives the word and, when it takes one, its value the role.
    auto take = [&](word_role role, bool with_value) {
      facts.roles[i] = role;
      if (with_value && has_value)
        facts.roles[++i] = role;
    };

    if (word[0] != '-' || word[1] == '\0') {
      has_inputs = true;
      // "-x none" gives the names their say again.
      bool named_language = language != nullptr && std::strcmp(language, "none") != 0;
      if (named_language || has_source_ending(word)) {
        facts.roles[i] = word_role::source;
        facts.languages[i] = named_language ? language : nullptr;
        ++facts.source_count;
      } else {
        facts.roles[i] = word_role::input;
      }
      continue;
    }
    if (std::strcmp(word, "-o") == 0 || is_joined_output(word)) {
      take(word_role::output, word[2] == '\0');
      continue;
    }
    if (std::strcmp(word, "-x") == 0) {
      language = has_value ? args->words[i + 1] : nullptr;
      take(word_role::language, true);
      continue;
    }
    if (std::strncmp(word, "-x", 2) == 0) {
      language = word + 2;
      take(word_role::language, false);
      continue;
    }
    if (is_one_of(word, link_options_with_value)) {
      has_inputs = has_inputs || is_one_of(word, linker_inputs_with_value);
      take(word_role::link_option, true);
      continue;
    }
    if (is_one_of(word, link_options) || starts_with_one_of(word, joined_link_options)) {
      facts.no_start_files = facts.no_start_files || std::strcmp(word, "-nostartfiles") == 0 ||
                             std::strcmp(word, "-nostdlib") == 0;
      facts.no_default_libs = facts.no_default_libs || std::strcmp(word, "-nodefaultlibs") == 0 ||
                              std::strcmp(word, "-nolibc") == 0 || std::strcmp(word, "-nostdlib") == 0;
      facts.no_runtime = facts.no_runtime || std::strcmp(word, "-nodefaultlibs") == 0 ||
                         std::strcmp(word, "-nostdlib") == 0;
      has_inputs = has_inputs || starts_with_one_of(word, joined_linker_inputs);
      if (std::strncmp(word, "-fuse-ld=", 9) == 0)
        facts.use_lld = std::strcmp(word + 9, "lld") == 0 || std::strcmp(word + 9, "ld.lld") == 0;
      take(word_role::link_option, false);
      continue;
    }
    if (std::strcmp(word, "--sysroot") == 0 && has_value)
      facts.sysroot = args->words[i + 1];
    else if (std::strncmp(word, "--sysroot=", 10) == 0)
      facts.sysroot = word + 10;
    if (is_one_of(word, options_with_value)) {
      take(word_role::option, true);
      continue;
    }

    facts.roles[i] = word_role::option;
    compile_only = compile_only || is_one_of(word, compile_only_options);
    query = query || is_one_of(word, query_options) || starts_with_one_of(word, joined_query_options);
    facts.version = facts.version || std::strcmp(word, "--version") == 0;
    facts.verbose = facts.verbose || std::strcmp(word, "-v") == 0 || std::strcmp(word, "-###") == 0;
    facts.print_runtime = facts.print_runtime || std::strcmp(word, "-print-libgcc-file-name") == 0;
    // -O alone is -O1; -Os, -Oz, -Og and -Ofast optimise too.
    if (std::strncmp(word, "-O", 2) == 0)
      facts.optimize = std::strcmp(word + 2, "0") != 0;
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
  else if (compile_only)
    facts.mode = driver_mode::compile;
  else if (has_inputs)
    facts.mode = driver_mode::link;
  else
    facts.mode = driver_mode::query;
  return facts;
}
