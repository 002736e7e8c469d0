// list-fds LABEL [copy]: writes the line "== LABEL", then one line
// "N TARGET" for each of its open descriptors (TARGET as /proc shows it,
// e.g. "pipe:[1234]"), then "== end"; with "copy" it then copies standard
// input to standard output.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "tests/helpers/write_all.h"

int main(int argc, char **argv) {
  if (argc < 2)
    return 125;
  char line[PATH_MAX + 64];
  std::snprintf(line, sizeof line, "== %s", argv[1]);
  write_line(1, line);
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return 124;
  int own = dirfd(dir);
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    int fd = std::atoi(entry->d_name);
    if (fd == own)
      continue;
    char path[64], target[PATH_MAX];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(path, target, sizeof target - 1);
    target[length < 0 ? 0 : length] = '\0';
    std::snprintf(line, sizeof line, "%d %s", fd, target);
    if (!write_line(1, line))
      return 1;
  }
  closedir(dir);
  if (!write_line(1, "== end"))
    return 1;
  if (argc > 2 && std::strcmp(argv[2], "copy") == 0)
    return copy_stdin() ? 0 : 1;
  return 0;
}
