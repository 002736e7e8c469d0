// _sqrtx: the math library's square root for code that keeps doubles in
// integer register pairs (o32 soft-float), reporting a negative argument
// through the library's error handler.
//
// Order of calls, which the handler and the soft-float runtime may rely on:
//   z = __ieee754_sqrt(x)                  always, before any test
//   __unorddf2(x, x) != 0  -> z             a NaN is not an error
//   __ltdf2(x, +0.0) < 0   -> __kernel_standard(x, x, 26), z dropped
//   otherwise              -> z             -0.0 compares equal to +0.0
// The comparisons are calls, not compiler-generated compares, so that the
// sequence stays exactly this whatever the optimiser knows about doubles.

extern "C" {
double __ieee754_sqrt(double x);
int __unorddf2(double a, double b);
int __ltdf2(double a, double b);
double __kernel_standard(double x, double y, int type);

double _sqrtx(double x);
}

namespace {
/// __kernel_standard's code for the square root of a negative number.
constexpr int sqrt_of_negative = 26;
}

[[gnu::section(".text._sqrtx")]] double _sqrtx(double x) {
  const double z = __ieee754_sqrt(x);
  if (__unorddf2(x, x) != 0)
    return z;
  if (__ltdf2(x, 0.0) < 0)
    return __kernel_standard(x, x, sqrt_of_negative);
  return z;
}
