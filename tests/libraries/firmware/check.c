/*
 * Every verdict passes through check, which prints it at once and updates the two file-wide
 * counters that summary later turns into the tally and exit status.
 */
#include "check.h"

#include <stdio.h>
#include <string.h>

static unsigned results, wrong;

void check(int ok, const char *what) {
  ++results;
  if (!ok)
    ++wrong;
  printf("%s  %s\n", ok ? "ok  " : "FAIL", what);
}

static void show(const char *label, const unsigned char *bytes, size_t size) {
  printf("        %s", label);
  for (size_t i = 0; i < size; ++i)
    printf(" %02x", bytes[i]);
  printf("\n");
}

void check_bytes(const char *what, const void *got, size_t got_size, const void *want,
                 size_t want_size) {
  /* Sizes are compared first, so memcmp never reads past the shorter buffer. */
  int ok = got_size == want_size && memcmp(got, want, want_size) == 0;
  check(ok, what);
  show("got: ", got, got_size);
  if (!ok)
    show("want:", want, want_size);
}

int summary(const char *name) {
  printf("%s: %u results, %u wrong\n", name, results, wrong);
  return wrong != 0 || results == 0;
}
