/* The math library functions that ulmat_w_sqrt.o calls: the core square
   root and the error handler. Integer arithmetic only: the
   microcontroller has no FPU and this firmware carries no soft-float
   arithmetic. */
#include "double_bits.h"
#include "mathlib.h"

static const uint64_t quiet_nan = 0x7ff8000000000000ull;

/* Correctly rounded: the root of the 108-bit radicand m * 2^54 is taken
   two bits at a time, which gives the 53 bits of the result and one
   guard bit. A square root is never exactly halfway between two doubles,
   so a set guard bit means round up, whatever lies below it. */
double __ieee754_sqrt(double x) {
  uint64_t u = bits_of(x);
  int biased = (int)((u >> 52) & 0x7ff);
  uint64_t m = u & 0xfffffffffffffull;
  if (biased == 0x7ff)
    return m != 0 ? from_bits(u | (1ull << 51)) : (u >> 63) ? from_bits(quiet_nan) : x;
  if ((u << 1) == 0)
    return x; /* +0 and -0 */
  if (u >> 63)
    return from_bits(quiet_nan);

  /* x = m * 2^e with m in [2^52, 2^53), then e made even. */
  int e;
  if (biased == 0) {
    e = -1074;
    while ((m & (1ull << 52)) == 0) {
      m <<= 1;
      --e;
    }
  } else {
    m |= 1ull << 52;
    e = biased - 1075;
  }
  if (e & 1) {
    m <<= 1;
    --e;
  }

  uint64_t root = 0, remainder = 0;
  for (int pair = 26; pair >= -27; --pair) {
    uint64_t next = pair >= 0 ? (m >> (2 * pair)) & 3 : 0;
    remainder = (remainder << 2) | next;
    uint64_t trial = (root << 2) | 1;
    root <<= 1;
    if (remainder >= trial) {
      remainder -= trial;
      root |= 1;
    }
  }
  uint64_t result = root >> 1;
  if (root & 1)
    ++result;
  int exponent = e / 2 + 26 + 1023;
  if (result >> 53) {
    result >>= 1;
    ++exponent;
  }
  return from_bits(((uint64_t)exponent << 52) | (result & 0xfffffffffffffull));
}

struct math_error_report last_math_error;

/* Type 26 is the square root of a negative number: a domain error, whose
   result is a NaN. */
double __kernel_standard(double x, double y, int type) {
  ++last_math_error.count;
  last_math_error.x = bits_of(x);
  last_math_error.y = bits_of(y);
  last_math_error.type = type;
  errno = 33;
  return from_bits(quiet_nan);
}
