/* What the firmware's math library support records: the last report that
   reached its error handler, __kernel_standard. */
#ifndef MATHLIB_H
#define MATHLIB_H

#include <stdint.h>

struct math_error_report {
  unsigned count;
  uint64_t x, y; /* the two arguments, as bit patterns */
  int type;
};
extern struct math_error_report last_math_error;

extern int errno;

#endif
