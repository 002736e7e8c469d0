// emit-and-exit CODE [OUT [ERR]]: writes the line OUT to standard output,
// then the line ERR to standard error, and exits with CODE.
#include <cstdlib>

#include "tests/helpers/write_all.h"

int main(int argc, char **argv) {
  if (argc < 2)
    return 125;
  if (argc > 2 && !write_line(1, argv[2]))
    return 126;
  if (argc > 3 && !write_line(2, argv[3]))
    return 126;
  return std::atoi(argv[1]);
}
