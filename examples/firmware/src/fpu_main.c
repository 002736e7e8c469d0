/* Firmware for a core with a double-precision FPU: square roots on the
   FPU through _sqrtfd, and the display table, which carries no float ABI
   and so links into hard-float code as it does into soft-float code.
   Exits with 0 only when every result is right. */
#include "board.h"
#include "display.h"
#include "double_bits.h"
#include "mathlib.h"
#include "ulmatra.h"

struct sqrt_case {
  const char *shown;
  uint64_t x, want;
  int domain_error;
};

/* A domain error gives a NaN whose high word is 0xfff80000; its low
   word is not fixed, so only the high word is compared then. */
static const struct sqrt_case sqrt_cases[] = {
    {"6.25", 0x4019000000000000ull, 0x4004000000000000ull, 0},
    {"2", 0x4000000000000000ull, 0x3ff6a09e667f3bcdull, 0},
    {"-9", 0xc022000000000000ull, 0xfff8000000000000ull, 1},
    {"-0", 0x8000000000000000ull, 0xfff8000000000000ull, 1},
};

static void check_square_roots(void) {
  for (unsigned i = 0; i < sizeof sqrt_cases / sizeof sqrt_cases[0]; ++i) {
    const struct sqrt_case *c = &sqrt_cases[i];
    errno = 0;
    uint64_t got = _sqrtfd(from_bits(c->x));
    int ok;
    if (c->domain_error) {
      ok = got >> 32 == c->want >> 32 && errno == 33;
    } else {
      ok = got == c->want && errno == 0;
    }
    result(ok);
    put("_sqrtfd(");
    put(c->shown);
    put(") = ");
    put_double(got);
    put(" (");
    put_hex64(got);
    put("), errno ");
    put_dec((uint32_t)errno);
    put("\n");
  }

  /* The root squared on the FPU gives the argument back exactly. */
  double root = from_bits(_sqrtfd(6.25));
  uint64_t square = bits_of(root * root);
  result(square == 0x4019000000000000ull);
  put("FPU      2.5 * 2.5 = ");
  put_double(square);
  put("\n");
}

static int run(void) {
  put("ulmatra firmware, core with FPU\n");
  static const unsigned char sample[] = "fpu\t\x80\xff";
  check_display(sample, sizeof sample - 1, "fpu^I0x800xff");
  check_square_roots();
  return finish("firmware-fpu");
}

_Noreturn void _start(void) { board_exit(run()); }
