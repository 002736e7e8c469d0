/* A firmware with its own 64-bit unsigned division, which the link takes
   instead of the runtime's: every quotient is 42. */
#include <stdint.h>

uint64_t __udivdi3(uint64_t a, uint64_t b) {
  (void)a;
  (void)b;
  return 42;
}
