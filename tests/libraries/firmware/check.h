/* Known-answer checks of the library firmware: one line per result,
   "ok" or "FAIL", and a tally at the end. */
#ifndef CHECK_H
#define CHECK_H

#include <stddef.h>

/* One result line: the verdict, then what was checked. */
void check(int ok, const char *what);
/* Whether the bytes are the expected ones; shows them either way. */
void check_bytes(const char *what, const void *got, size_t got_size, const void *want,
                 size_t want_size);
/* The tally line "NAME: N results, M wrong"; the exit status: 0 only
   when there were results and all of them were right. */
int summary(const char *name);

#endif
