#include "wrapper/strip.h"

#include "tree/run_tool.h"
#include "tree/search_paths.h"
#include "support/alloc.h"
#include "support/error_text.h"
#include "support/join.h"
#include "support/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr const char program_name[] = ZOR_WRAPPER_PROGRAM_NAME;
static constexpr const char plugin_name[] = "liblto_plugin.so";

// strip's options that take a value, in their long forms; getopt also
// takes any prefix of one that is no prefix of an option without one.
static constexpr const char *value_options[] = {
    "--input-target", "--output-target",     "--target",       "--keep-symbol",
    "--strip-symbol", "--remove-relocations", "--remove-section", "--keep-section",
};
static constexpr const char *flag_options[] = {
    "--preserve-dates",       "--enable-deterministic-archives", "--disable-deterministic-archives",
    "--strip-all",            "--strip-debug",                   "--strip-dwo",
    "--strip-unneeded",       "--only-keep-debug",               "--merge-notes",
    "--no-merge-notes",       "--keep-section-symbols",          "--keep-file-symbols",
    "--wildcard",             "--discard-all",                   "--discard-locals",
    "--verbose",              "--version",                       "--help",
    "--info",
};
// The short options that take a value, there or in the next argument.
static constexpr char value_letters[] = "IOFRNKo";

static constexpr char archive_magic[] = "!<arch>\n";
static constexpr std::size_t archive_magic_size = sizeof archive_magic - 1;
static constexpr std::size_t member_header_size = 60;

// The program's state, kept until it exits, like the search state.
[[gnu::used]] static char *strip_path;
[[gnu::used]] static char *ar_path;
[[gnu::used]] static char *plugin_path;

// A command line taken apart: strip's options (with their values), the
// files, and what the options say of the output.
struct strip_command {
  char **options;       // strip's options and their values, in order
  int option_count;
  char **kept_options;  // the same without -o and its value
  int kept_option_count;
  char **files;
  int file_count;
  const char *output;   // the -o file, or null
  bool preserve_dates;
};

// A file read whole.
struct file_bytes {
  unsigned char *data;
  std::size_t size;
  mode_t mode;
  struct timespec times[2];
};

static bool starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the long option `arg` (without "=") takes the next argument.
static bool long_option_takes_value(const char *arg) {
  bool value = false;
  for (const char *name : value_options) {
    if (std::strcmp(arg, name) == 0)
      return true;
    value = value || starts_with(name, arg);
  }
  for (const char *name : flag_options)
    if (starts_with(name, arg))
      return false;
  return value;
}

// Sorts the arguments into options and files. Returns false when one
// names a response file, which only strip itself reads.
static bool parse_command(int argc, char **argv, strip_command *command) {
  std::size_t slots = static_cast<std::size_t>(argc) + 1;
  command->options = static_cast<char **>(checked_calloc(slots, sizeof(char *)));
  command->kept_options = static_cast<char **>(checked_calloc(slots, sizeof(char *)));
  command->files = static_cast<char **>(checked_calloc(slots, sizeof(char *)));
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    char *arg = argv[i];
    if (arg[0] == '@')
      return false;
    if (files_only || arg[0] != '-' || arg[1] == '\0') {
      command->files[command->file_count++] = arg;
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      files_only = true;
      continue;
    }
    bool is_output = false;
    bool value_follows = false;
    // The letters ahead of an -o in a group (-so out) stay options.
    char *ahead_of_output = nullptr;
    if (arg[1] == '-') {
      value_follows = std::strchr(arg, '=') == nullptr && long_option_takes_value(arg);
      command->preserve_dates = command->preserve_dates || starts_with("--preserve-dates", arg);
    } else {
      for (char *letter = arg + 1; *letter != '\0'; ++letter) {
        if (*letter == 'p')
          command->preserve_dates = true;
        if (std::strchr(value_letters, *letter) != nullptr) {
          is_output = *letter == 'o';
          value_follows = letter[1] == '\0';
          if (is_output && !value_follows)
            command->output = letter + 1;
          if (is_output && letter != arg + 1) {
            ahead_of_output = checked_strdup(arg);
            ahead_of_output[letter - arg] = '\0';
          }
          break;
        }
      }
    }
    command->options[command->option_count++] = arg;
    if (!is_output)
      command->kept_options[command->kept_option_count++] = arg;
    else if (ahead_of_output != nullptr)
      command->kept_options[command->kept_option_count++] = ahead_of_output;
    if (value_follows && i + 1 < argc) {
      char *value = argv[++i];
      command->options[command->option_count++] = value;
      if (is_output)
        command->output = value;
      else
        command->kept_options[command->kept_option_count++] = value;
    }
  }
  return true;
}

static void report(const char *what, const char *path, int errnum) {
  std::fprintf(stderr, "%s: %s %s: %s\n", program_name, what, path, error_text(errnum));
}

// Reads the file whole; false, after a message, when it cannot.
static bool read_file(const char *path, file_bytes *file) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    report("cannot read", path, errno);
    if (fd >= 0)
      close(fd);
    return false;
  }
  file->size = static_cast<std::size_t>(info.st_size);
  file->mode = info.st_mode & 07777;
  file->times[0] = info.st_atim;
  file->times[1] = info.st_mtim;
  file->data = static_cast<unsigned char *>(checked_alloc(file->size));
  std::size_t done = 0;
  while (done < file->size) {
    ssize_t got = read(fd, file->data + done, file->size - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      report("cannot read", path, got < 0 ? errno : EIO);
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return true;
}

static bool write_all(int fd, const unsigned char *data, std::size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Writes a new file at `path` with the bytes.
static bool write_new_file(const char *path, const unsigned char *data, std::size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write_all(fd, data, size);
  int errnum = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    errnum = errno;
  }
  if (!ok)
    report("cannot write", path, errnum);
  return ok;
}

// Puts the bytes in place of `target`, with the mode (and, when asked,
// the times) of the file they were made from: written beside it first,
// so that a failure leaves the target as it was.
static bool replace_file(const char *target, const unsigned char *data, std::size_t size,
                         const file_bytes *from, bool preserve_dates) {
  static constexpr char scratch_name[] = ".zor-strip.XXXXXX";
  const char *slash = std::strrchr(target, '/');
  std::size_t folder_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
  char *scratch = static_cast<char *>(checked_alloc(folder_length + sizeof scratch_name));
  std::memcpy(scratch, target, folder_length);
  std::memcpy(scratch + folder_length, scratch_name, sizeof scratch_name);
  int fd = mkstemp(scratch);
  if (fd < 0) {
    report("cannot write beside", target, errno);
    std::free(scratch);
    return false;
  }
  bool ok = write_all(fd, data, size) && fchmod(fd, from->mode) == 0 &&
            (!preserve_dates || futimens(fd, from->times) == 0);
  int errnum = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    errnum = errno;
  }
  if (ok && rename(scratch, target) != 0) {
    ok = false;
    errnum = errno;
  }
  if (!ok) {
    report("cannot write", target, errnum);
    unlink(scratch);
  }
  std::free(scratch);
  return ok;
}

static bool is_bitcode(const unsigned char *data, std::size_t size) {
  // Plain bitcode, and bitcode in its wrapper.
  return size >= 4 && ((std::memcmp(data, "BC\xc0\xde", 4) == 0) ||
                       (std::memcmp(data, "\xde\xc0\x17\x0b", 4) == 0));
}

static bool is_elf(const unsigned char *data, std::size_t size) {
  return size >= 4 && std::memcmp(data, "\x7f" "ELF", 4) == 0;
}

// One member of a static library, in the library's bytes.
struct member {
  char *name;
  const unsigned char *data;
  std::size_t size;
};

// The members of a GNU archive, in order, without its symbol index and
// its table of long names; the count in *count. Null when the bytes are
// not such an archive (a thin or BSD archive, or damaged), which strip
// then reads itself.
static member *archive_members(const file_bytes *file, int *count) {
  if (file->size < archive_magic_size || std::memcmp(file->data, archive_magic, archive_magic_size) != 0)
    return nullptr;
  std::size_t capacity = file->size / member_header_size + 1;
  member *members = static_cast<member *>(checked_calloc(capacity, sizeof(member)));
  const char *long_names = nullptr;
  std::size_t long_names_size = 0;
  *count = 0;
  std::size_t at = archive_magic_size;
  while (at < file->size) {
    if (file->size - at < member_header_size)
      return nullptr;
    const char *header = reinterpret_cast<const char *>(file->data + at);
    if (header[58] != '`' || header[59] != '\n')
      return nullptr;
    char size_text[11];
    std::memcpy(size_text, header + 48, 10);
    size_text[10] = '\0';
    char *end;
    unsigned long long size = std::strtoull(size_text, &end, 10);
    at += member_header_size;
    if (end == size_text || size > file->size - at)
      return nullptr;
    const unsigned char *data = file->data + at;
    at += size + (size & 1);

    std::size_t name_size = 16;
    while (name_size > 0 && header[name_size - 1] == ' ')
      --name_size;
    if ((name_size == 1 && header[0] == '/') || (name_size == 7 && std::memcmp(header, "/SYM64/", 7) == 0))
      continue;
    if (name_size == 2 && std::memcmp(header, "//", 2) == 0) {
      long_names = reinterpret_cast<const char *>(data);
      long_names_size = size;
      continue;
    }
    const char *name = header;
    if (header[0] == '/') {
      unsigned long offset = std::strtoul(header + 1, &end, 10);
      if (long_names == nullptr || end == header + 1 || offset >= long_names_size)
        return nullptr;
      name = long_names + offset;
      name_size = 0;
      while (offset + name_size < long_names_size && name[name_size] != '/' && name[name_size] != '\n')
        ++name_size;
    } else if (name_size > 0 && header[name_size - 1] == '/') {
      --name_size;
    } else {
      return nullptr;
    }
    if (name_size == 0 || std::memchr(name, '\0', name_size) != nullptr)
      return nullptr;
    char *copy = static_cast<char *>(checked_alloc(name_size + 1));
    std::memcpy(copy, name, name_size);
    copy[name_size] = '\0';
    members[(*count)++] = {copy, data, static_cast<std::size_t>(size)};
  }
  return members;
}

static int run(char **argv) { return run_tool(argv[0], argv); }

// The library made again: its native members stripped with the options,
// every member in its order, the index written through the plugin.
static bool strip_library(const strip_command *command, const char *library, const file_bytes *file,
                          const member *members, int count) {
  char *folder = str_join(pick_temp_dir(), "zor-strip.XXXXXX", nullptr);
  if (mkdtemp(folder) == nullptr) {
    report("cannot make a folder like", folder, errno);
    return false;
  }
  // strip's and ar's arguments: the options and the member files.
  char **strip_argv = static_cast<char **>(
      checked_calloc(static_cast<std::size_t>(command->kept_option_count + count) + 3, sizeof(char *)));
  char **ar_argv = static_cast<char **>(checked_calloc(static_cast<std::size_t>(count) + 6, sizeof(char *)));
  char **paths = static_cast<char **>(checked_calloc(static_cast<std::size_t>(count) * 2 + 1, sizeof(char *)));
  int strip_argc = 0;
  strip_argv[strip_argc++] = strip_path;
  for (int i = 0; i < command->kept_option_count; ++i)
    strip_argv[strip_argc++] = command->kept_options[i];
  strip_argv[strip_argc++] = const_cast<char *>("--");
  int native = 0;
  char *rebuilt = str_join(folder, "/library.a", nullptr);
  ar_argv[0] = ar_path;
  ar_argv[1] = const_cast<char *>("--plugin");
  ar_argv[2] = plugin_path;
  ar_argv[3] = const_cast<char *>("-qcsD");
  ar_argv[4] = rebuilt;

  // Each member in a folder of its own, under its own name, which ar
  // gives it again; names may repeat in a library.
  bool ok = true;
  int made = 0;
  for (int i = 0; i < count && ok; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "/%d", i);
    paths[made] = str_join(folder, number, nullptr);
    ok = mkdir(paths[made], 0700) == 0;
    if (!ok) {
      report("cannot make the folder", paths[made], errno);
      break;
    }
    ++made;
    paths[made] = str_join(paths[made - 1], "/", members[i].name, nullptr);
    ok = write_new_file(paths[made], members[i].data, members[i].size);
    if (!ok)
      break;
    ar_argv[5 + i] = paths[made];
    if (is_elf(members[i].data, members[i].size)) {
      strip_argv[strip_argc++] = paths[made];
      ++native;
    }
    ++made;
  }
  if (ok && native > 0)
    ok = run(strip_argv) == 0;
  if (ok)
    ok = run(ar_argv) == 0;
  file_bytes result{};
  if (ok)
    ok = read_file(rebuilt, &result);
  if (ok)
    ok = replace_file(command->output != nullptr ? command->output : library, result.data, result.size, file,
                      command->preserve_dates);

  unlink(rebuilt);
  for (int i = made - 1; i >= 0; --i)
    (i % 2 == 1 ? unlink(paths[i]) : rmdir(paths[i]));
  rmdir(folder);
  return ok;
}

// Finds one of the tree's tools, or says which it cannot find. Never
// along PATH, where this program's own cross name may stand.
static char *find_tree_tool(const char *kind, const char *name, int mode) {
  char *path = find_in_prefixes(&tool_prefixes, name, mode);
  if (path == nullptr)
    std::fprintf(stderr, "%s: Cannot find %s '%s'\n", program_name, kind, name);
  return path;
}

int strip_main(int argc, char **argv) {
  setup_search_paths(argc > 0 ? argv[0] : nullptr);
  strip_path = find_tree_tool("binary", "strip", X_OK);
  if (strip_path == nullptr)
    return 1;
  strip_command command{};
  if (argc < 1) {
    char *alone[] = {strip_path, nullptr};
    return run(alone);
  }
  if (argc < 2 || !parse_command(argc, argv, &command)) {
    argv[0] = strip_path;
    return run(argv);
  }

  // strip itself with the files that hold no bitcode (and with every file
  // when -o names one output for several, which strip refuses).
  char **plain_argv = static_cast<char **>(
      checked_calloc(static_cast<std::size_t>(command.option_count + command.file_count) + 3, sizeof(char *)));
  int plain_argc = 0;
  plain_argv[plain_argc++] = strip_path;
  for (int i = 0; i < command.option_count; ++i)
    plain_argv[plain_argc++] = command.options[i];
  plain_argv[plain_argc++] = const_cast<char *>("--");
  int first_file = plain_argc;
  bool one_output = command.output == nullptr || command.file_count == 1;
  int status = 0;
  for (int i = 0; i < command.file_count; ++i) {
    const char *path = command.files[i];
    // strip says what is wrong with a file that is not a regular one.
    struct stat info;
    file_bytes file{};
    if (!one_output || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
      plain_argv[plain_argc++] = command.files[i];
      continue;
    }
    if (!read_file(path, &file)) {
      status = 1;
      continue;
    }
    int count = 0;
    member *members = archive_members(&file, &count);
    bool bitcode_members = false;
    for (int m = 0; members != nullptr && m < count; ++m)
      bitcode_members = bitcode_members || is_bitcode(members[m].data, members[m].size);
    if (is_bitcode(file.data, file.size)) {
      // Kept as it is: written to the -o file, if there is one.
      if (command.output != nullptr &&
          !replace_file(command.output, file.data, file.size, &file, command.preserve_dates))
        status = 1;
    } else if (bitcode_members) {
      if (ar_path == nullptr && (ar_path = find_tree_tool("binary", "ar", X_OK)) == nullptr)
        return 1;
      if (plugin_path == nullptr && (plugin_path = find_tree_tool("plugin", plugin_name, R_OK)) == nullptr)
        return 1;
      if (!strip_library(&command, path, &file, members, count))
        status = 1;
    } else {
      plain_argv[plain_argc++] = command.files[i];
    }
    for (int m = 0; members != nullptr && m < count; ++m)
      std::free(members[m].name);
    std::free(members);
    std::free(file.data);
  }
  if (plain_argc > first_file || command.file_count == 0) {
    int plain_status = run(plain_argv);
    if (plain_status != 0)
      status = plain_status;
  }
  return status;
}
