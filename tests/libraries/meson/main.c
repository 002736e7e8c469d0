/* Firmware reporting what Meson's checks found in the system root's C
   library, and calling the library that uses it. */
#include <stdio.h>

#include "check.h"
#include "config.h"

unsigned long long read_number(const char *text);

int main(void) {
  check(HAVE_STDIO_H == 1, "the system root's stdio.h found");
  check(HAVE_STRTOULL == 1, "strtoull found in the C library");
  check(HAVE_NANOSLEEP == 0, "nanosleep, which the C library lacks, not found");
  check(read_number("0x1234abcd5678") == 0x1234abcd5678ull, "read_number(\"0x1234abcd5678\")");
  return summary("meson");
}
