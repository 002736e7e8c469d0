// Refers to __caretnameslen alone, for a link that drops unused sections.
#include "runtime.h"

extern "C" const unsigned char __caretnameslen[256];

int main() {
  expect_eq(__caretnameslen[0x7f], 2, "length of 0x7f");
  return finish("use_lengths");
}
