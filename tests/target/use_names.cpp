// Refers to __caretnames alone, for a link that drops unused sections.
#include "runtime.h"

extern "C" const char *const __caretnames[256];

int main() {
  expect(__caretnames[0x1e][1] == '~', "text of 0x1e");
  return finish("use_names");
}
