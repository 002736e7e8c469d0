// echo-args ARG...: writes every argument, argv[0] included, on a line of
// its own to standard output.
#include "tests/helpers/write_all.h"

int main(int argc, char **argv) {
  for (int i = 0; i < argc; ++i)
    if (!write_line(1, argv[i]))
      return 1;
  return 0;
}
