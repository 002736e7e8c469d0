// _sqrtx with stand-ins for the math library and the soft-float runtime
// that record every call and its arguments as bit patterns.
#include "runtime.h"

extern "C" double _sqrtx(double x);

namespace {

enum callee : uint32_t { core_sqrt = 'S', unordered = 'U', less = 'L', handler = 'K' };

struct call {
  uint32_t callee;
  uint64_t a, b;
  int32_t type;
};

call calls[8];
uint32_t ncalls;

void log_call(callee who, double a, double b, int32_t type) {
  if (ncalls < 8)
    calls[ncalls] = {who, bit_cast<uint64_t>(a), bit_cast<uint64_t>(b), type};
  ++ncalls;
}

// Distinct results, so that the test sees which one _sqrtx hands back.
constexpr uint64_t core_mark = 0x5a5a000000000000, handler_result = 0x7ff4000000000bad;

bool is_nan(uint64_t bits) {
  return (bits & 0x7ff0000000000000) == 0x7ff0000000000000 && (bits << 12) != 0;
}

} // namespace

extern "C" {

double __ieee754_sqrt(double x) {
  log_call(core_sqrt, x, 0.0, 0);
  return bit_cast<double>(bit_cast<uint64_t>(x) ^ core_mark);
}

int __unorddf2(double a, double b) {
  log_call(unordered, a, b, 0);
  return is_nan(bit_cast<uint64_t>(a)) || is_nan(bit_cast<uint64_t>(b)) ? 7 : 0;
}

// Enough of the comparison for the arguments the test passes: a negative
// value for "a below b" when b is +0.0.
int __ltdf2(double a, double b) {
  log_call(less, a, b, 0);
  const uint64_t bits = bit_cast<uint64_t>(a);
  const bool below_zero = (bits >> 63) != 0 && (bits << 1) != 0;
  return below_zero ? -3 : (bits << 1) == 0 ? 0 : 5;
}

double __kernel_standard(double x, double y, int type) {
  log_call(handler, x, y, type);
  return bit_cast<double>(handler_result);
}
}

namespace {

struct sqrtx_case {
  const char *what;
  uint64_t x;
  const char *sequence; // the callees in order
  bool handled;         // the result is the handler's
};

void check_case(const sqrtx_case &c) {
  ncalls = 0;
  const uint64_t result = bit_cast<uint64_t>(_sqrtx(bit_cast<double>(c.x)));
  const uint64_t want = c.handled ? handler_result : c.x ^ core_mark;
  expect(result == want, c.what);

  uint32_t n = 0;
  while (c.sequence[n] != '\0')
    ++n;
  expect_eq(ncalls, n, c.what);
  for (uint32_t i = 0; i < n && i < ncalls; ++i) {
    const call &k = calls[i];
    expect_eq(k.callee, static_cast<unsigned char>(c.sequence[i]), c.what);
    expect(k.a == c.x, "first argument is x");
    if (k.callee == unordered || k.callee == handler)
      expect(k.b == c.x, "second argument is x");
    if (k.callee == less)
      expect(k.b == 0, "compared with +0.0, all bits zero");
    if (k.callee == handler)
      expect_eq(static_cast<uint32_t>(k.type), 26, "handler code for sqrt of a negative");
  }
}

} // namespace

int main() {
  static const sqrtx_case cases[] = {
      {"4.0", 0x4010000000000000, "SUL", false},
      {"+0.0", 0x0000000000000000, "SUL", false},
      {"-0.0 is not an error", 0x8000000000000000, "SUL", false},
      {"+infinity", 0x7ff0000000000000, "SUL", false},
      {"smallest subnormal", 0x0000000000000001, "SUL", false},
      {"-1.0", 0xbff0000000000000, "SULK", true},
      {"negative subnormal", 0x8000000000000001, "SULK", true},
      {"-infinity", 0xfff0000000000000, "SULK", true},
      {"NaN, sign clear", 0x7ff8000000000000, "SU", false},
      {"NaN with the sign set", 0xfff8000000000001, "SU", false},
      {"NaN with a low payload only", 0x7ff0000000000001, "SU", false},
  };
  for (const sqrtx_case &c : cases)
    check_case(c);
  return finish("sqrtx_test");
}
