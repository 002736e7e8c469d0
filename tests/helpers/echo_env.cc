// echo-env: writes every entry of its environment on a line of its own to
// standard output, in order.
#include "tests/helpers/write_all.h"

int main() {
  for (char **entry = environ; *entry != nullptr; ++entry)
    if (!write_line(1, *entry))
      return 1;
  return 0;
}
