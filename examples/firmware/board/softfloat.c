/* The two comparisons of the soft-float runtime that ulmat_w_sqrt.o
   calls, on the bit patterns: no floating-point arithmetic at all. */
#include <stdint.h>

#include "double_bits.h"

static int is_nan(uint64_t u) { return (u & 0x7fffffffffffffffull) > 0x7ff0000000000000ull; }

/* Sign and magnitude as one ordered integer; -0 and +0 both give 0. */
static int64_t order_key(uint64_t u) {
  int64_t magnitude = (int64_t)(u & 0x7fffffffffffffffull);
  return (u >> 63) ? -magnitude : magnitude;
}

/* Nonzero when a or b is a NaN. */
int __unorddf2(double a, double b) { return is_nan(bits_of(a)) || is_nan(bits_of(b)); }

/* Negative when a < b, 0 when equal, positive when greater or unordered. */
int __ltdf2(double a, double b) {
  uint64_t x = bits_of(a), y = bits_of(b);
  if (is_nan(x) || is_nan(y))
    return 1;
  int64_t kx = order_key(x), ky = order_key(y);
  return kx < ky ? -1 : kx > ky;
}
