#include "paths/relocate.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const char *base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

char *canonical_path(const char *path) {
  char resolved[4096];
  static_assert(PATH_MAX <= sizeof resolved, "realpath writes up to PATH_MAX bytes");
  return strdup(realpath(path, resolved) != nullptr ? resolved : path);
}

void free_path_components(char **components) {
  if (components == nullptr)
    return;
  for (char **c = components; *c != nullptr; ++c)
    std::free(*c);
  std::free(components);
}

char **split_path_components(const char *path, int *count) {
  // Every run of "/" ends one component; text after the last run is one
  // more, and the terminator one more again.
  std::size_t runs = 0;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/' && p[1] != '/')
      ++runs;
  // The count is handed back as an int, and with a 32-bit size_t a path
  // of 2 GiB would wrap the vector's byte count.
  if (runs >= INT_MAX || runs > SIZE_MAX / sizeof(char *) - 2)
    return nullptr;

  char **components = static_cast<char **>(std::malloc((runs + 2) * sizeof(char *)));
  if (components == nullptr)
    return nullptr;

  int n = 0;
  for (const char *start = path; *start != '\0';) {
    const char *end = start + std::strcspn(start, "/");
    end += std::strspn(end, "/");
    // A failed copy leaves a null entry, which ends the vector for freeing.
    components[n] = strndup(start, static_cast<std::size_t>(end - start));
    if (components[n] == nullptr) {
      free_path_components(components);
      return nullptr;
    }
    ++n;
    start = end;
  }
  components[n] = nullptr;
  if (count != nullptr)
    *count = n;
  return components;
}

// The first executable regular file `name` along PATH, built in `candidate`;
// `name` itself when PATH is unset or holds none. A candidate of PATH_MAX
// bytes or more is passed over without a try: the system refuses such a
// path (ENAMETOOLONG), so it could never be taken, and a fixed buffer on the
// stack then serves any PATH, however long.
static const char *find_along_path(const char *name, char (&candidate)[PATH_MAX]) {
  const char *path = std::getenv("PATH");
  if (path == nullptr)
    return name;

  std::size_t name_len = std::strlen(name);
  for (const char *start = path;;) {
    std::size_t len = std::strcspn(start, ":");
    const char *dir = len != 0 ? start : "./";
    std::size_t dir_len = len != 0 ? len : 2;
    std::size_t slash = dir[dir_len - 1] != '/' ? 1 : 0;
    if (dir_len + slash + name_len < sizeof candidate) {
      std::memcpy(candidate, dir, dir_len);
      candidate[dir_len] = '/';
      std::memcpy(candidate + dir_len + slash, name, name_len + 1);
      struct stat st;
      if (access(candidate, X_OK) == 0 && stat(candidate, &st) == 0 && S_ISREG(st.st_mode))
        return candidate;
    }
    if (start[len] == '\0')
      return name;
    start += len + 1;
  }
}

// The relocation proper, on the split program path and bin directory;
// `target_dir` is split only once the program is known not to run from the
// bin directory itself.
static char *relocate_components(char *const *program, int program_count, char *const *bin,
                                 int bin_count, const char *target_dir) {
  // The program's own file name is not part of its directory.
  int n = program_count - 1;
  if (n == bin_count) {
    int same = 0;
    while (same < n && std::strcmp(program[same], bin[same]) == 0)
      ++same;
    if (same == n)
      return nullptr;
  }

  int target_count;
  char **target = split_path_components(target_dir, &target_count);
  if (target == nullptr)
    return nullptr;

  int common = 0;
  while (common < bin_count && common < target_count &&
         std::strcmp(bin[common], target[common]) == 0)
    ++common;

  char *result = nullptr;
  if (common != 0) {
    int climb = bin_count - common;
    // A size that does not fit is exhaustion too: nothing, never a block
    // shorter than what is copied into it.
    std::size_t size;
    bool fits = !__builtin_mul_overflow(static_cast<std::size_t>(climb), 3, &size) &&
                !__builtin_add_overflow(size, 1, &size);
    for (int i = 0; fits && i < n; ++i)
      fits = !__builtin_add_overflow(size, std::strlen(program[i]), &size);
    for (int i = common; fits && i < target_count; ++i)
      fits = !__builtin_add_overflow(size, std::strlen(target[i]), &size);

    result = fits ? static_cast<char *>(std::malloc(size)) : nullptr;
    if (result != nullptr) {
      char *end = result;
      for (int i = 0; i < n; ++i)
        end = stpcpy(end, program[i]);
      for (int i = 0; i < climb; ++i)
        end = stpcpy(end, "../");
      for (int i = common; i < target_count; ++i)
        end = stpcpy(end, target[i]);
      *end = '\0';
    }
  }
  free_path_components(target);
  return result;
}

static char *relocate(const char *program_path, const char *bin_dir, const char *target_dir,
                      bool follow_links) {
  if (program_path == nullptr || bin_dir == nullptr || target_dir == nullptr)
    return nullptr;

  char candidate[PATH_MAX];
  if (base_name(program_path) == program_path)
    program_path = find_along_path(program_path, candidate);

  char *working = follow_links ? canonical_path(program_path) : strdup(program_path);
  if (working == nullptr)
    return nullptr;
  int program_count;
  char **program = split_path_components(working, &program_count);
  std::free(working);
  if (program == nullptr)
    return nullptr;

  char *result = nullptr;
  int bin_count;
  if (char **bin = split_path_components(bin_dir, &bin_count)) {
    result = relocate_components(program, program_count, bin, bin_count, target_dir);
    free_path_components(bin);
  }
  free_path_components(program);
  return result;
}

char *relocate_prefix(const char *program_path, const char *bin_dir, const char *target_dir) {
  return relocate(program_path, bin_dir, target_dir, true);
}

char *relocate_prefix_keep_links(const char *program_path, const char *bin_dir,
                                 const char *target_dir) {
  return relocate(program_path, bin_dir, target_dir, false);
}
