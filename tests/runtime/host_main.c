/* The table as the build machine computes it. */
#include "known_answers.h"

#include <stdio.h>

void emit(const char *line) { fputs(line, stdout); }

int main(void) {
  known_answers();
  return fflush(stdout) == 0 ? 0 : 1;
}
