/* The operands are read through volatile objects, so that every operation
   is done when the table runs, by the code that the compiler makes for it
   (on the core, mostly calls of the runtime), never folded at compile or
   link time. A NaN result is written as "a NaN": its encoding is the
   machine's choice. */
#include "known_answers.h"

#include <stdint.h>

/* Runs integer, double and float operations over fixed operand tables and emits one text line per
   result. The table functions load operands from constant arrays into volatile objects, call
   start() to write a label into the shared buffer, and pass the computed value to a result
   function, which appends it and hands the line to emit(). Since one buffer and one position serve
   all lines, each start() must be followed by exactly one result call before the next. Operations
   that C leaves undefined, such as integer division by zero or out-of-range conversions, are
   filtered out by looking at the constant operands. */
static char line[96];
static int used;

/* Appends without a bounds check or a terminating NUL; end() adds that. The longest line, a "tie-"
   one with a 16-digit result, takes under 40 of the 96 bytes, but a long new name would have to be
   counted. */
static void text(const char *s) {
  while (*s != '\0')
    line[used++] = *s++;
}

/* Writes a fixed width, highest digit first, so leading zeros are kept: 21 with 16 digits gives
   0x0000000000000015. */
static void hex(uint64_t value, int digits) {
  text(" 0x");
  for (int i = digits - 1; i >= 0; --i)
    line[used++] = "0123456789abcdef"[(value >> (4 * i)) & 0xf];
}

/* Ten digits hold the largest 32-bit value, 4294967295. They are produced lowest first and copied
   back in reverse; the do-while makes 0 print as "0". */
static void number(unsigned value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  line[used++] = ' ';
  while (n > 0)
    line[used++] = digits[--n];
}

/* The two numbers normally are indexes into the operand arrays, not operands: "mul 3 4 =" stands
   for 3 * 7. One-operand lines pass 0 for b. */
static void start(const char *name, unsigned a, unsigned b) {
  used = 0;
  text(name);
  number(a);
  number(b);
  text(" =");
}

static void end(void) {
  line[used++] = '\n';
  line[used] = '\0';
  emit(line);
}

static void result64(uint64_t value) {
  hex(value, 16);
  end();
}

/* Storing one member and reading the other reinterprets the same bits in C, with no numeric
   conversion. */
typedef union {
  double d;
  uint64_t u;
} double_bits;

typedef union {
  float f;
  uint32_t u;
} float_bits;

/* A NaN has all exponent bits set and a nonzero mantissa, whatever its sign. Infinity has a zero
   mantissa, so it is still written in hex. Testing the bits avoids using the floating-point
   comparisons that the table itself exercises. */
static void result_double(double value) {
  double_bits b = {.d = value};
  if ((b.u & 0x7ff0000000000000u) == 0x7ff0000000000000u && (b.u & 0x000fffffffffffffu) != 0)
    text(" a NaN");
  else
    hex(b.u, 16);
  end();
}

static void result_float(float value) {
  float_bits b = {.f = value};
  if ((b.u & 0x7f800000u) == 0x7f800000u && (b.u & 0x007fffffu) != 0)
    text(" a NaN");
  else
    hex(b.u, 8);
  end();
}

/* Works on true arrays only; on a pointer the division would give a wrong count. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Output lines name these values by position, so inserting one in the middle relabels the lines of
   all later ones. */
static const uint64_t integers[] = {
    0, 1, 2, 3, 7, 10, 1000000007, 0x7fffffff, 0x80000000, 0xffffffff, 0x100000000,
    0x123456789abcdef0, 0x7fffffffffffffff, 0x8000000000000000, 0x8000000000000001,
    0xfffffffffffffffe, 0xffffffffffffffff, 0xfedcba9876543210,
};
/* Counts must stay below 64, since a wider shift of a 64-bit value is undefined. 31, 32 and 33 lie
   around the boundary between the two 32-bit halves. */
static const unsigned shift_counts[] = {0, 1, 7, 31, 32, 33, 62, 63};

static volatile uint64_t ua, ub;
static volatile int64_t sa, sb;
static volatile unsigned count;

static void integer_table(void) {
  for (unsigned i = 0; i < COUNT(integers); ++i) {
    for (unsigned j = 0; j < COUNT(integers); ++j) {
      ua = integers[i];
      ub = integers[j];
      sa = (int64_t)integers[i];
      sb = (int64_t)integers[j];
      start("mul", i, j);
      result64(ua * ub);
      /* Skips all four division lines for this pair; the product has already been written. */
      if (integers[j] == 0)
        continue;
      start("udiv", i, j);
      result64(ua / ub);
      start("umod", i, j);
      result64(ua % ub);
      /* INT64_MIN / -1 overflows. */
      if (integers[i] == 0x8000000000000000 && integers[j] == 0xffffffffffffffff)
        continue;
      /* The same bits give different quotients by signedness: for operands 15 and 2, sdiv computes
         -2 / 2 and prints all ones, while udiv prints 0x7fffffffffffffff. */
      start("sdiv", i, j);
      result64((uint64_t)(sa / sb));
      start("smod", i, j);
      result64((uint64_t)(sa % sb));
    }
    for (unsigned j = 0; j < COUNT(shift_counts); ++j) {
      ua = integers[i];
      sa = (int64_t)integers[i];
      count = shift_counts[j];
      /* On shift lines the second number is the count itself, not an index into shift_counts. */
      start("shl", i, count);
      result64(ua << count);
      start("lshr", i, count);
      result64(ua >> count);
      start("ashr", i, count);
      result64((uint64_t)(sa >> count));
    }
    ua = integers[i];
    start("popcount", i, 0);
    result64((uint64_t)__builtin_popcountll(ua));
    /* The clz and ctz builtins are undefined for 0, whereas popcount is defined and so comes
       before this check. */
    if (integers[i] == 0)
      continue;
    start("clz", i, 0);
    result64((uint64_t)__builtin_clzll(ua));
    start("ctz", i, 0);
    result64((uint64_t)__builtin_ctzll(ua));
  }
}

/* Signed zeros, ties, subnormals, the largest finite values, infinities
   and a NaN, as bit patterns. */
static const uint64_t doubles[] = {
    0x0000000000000000, /* +0 */
    0x8000000000000000, /* -0 */
    0x3ff0000000000000, /* 1 */
    0xbff0000000000000, /* -1 */
    0x3fe0000000000000, /* 0.5 */
    0x3ff8000000000000, /* 1.5 */
    0x4004000000000000, /* 2.5 */
    0x3fd5555555555555, /* 1/3 */
    0x3ca0000000000000, /* 2^-53: 1 + it is a tie */
    0x3ca8000000000000, /* 1.5 * 2^-53 */
    0x4340000000000001, /* 2^54 + 4 */
    0x0010000000000000, /* the smallest normal */
    0x000fffffffffffff, /* the largest subnormal */
    0x0000000000000001, /* the smallest subnormal */
    0x7fefffffffffffff, /* the largest finite */
    0xffefffffffffffff, /* its negative */
    0x7ff0000000000000, /* +inf */
    0xfff0000000000000, /* -inf */
    0x7ff8000000000000, /* a NaN */
    0xc1e0000000000000, /* -2^31 */
    0x41dfffffffc00000, /* 2^31 - 1 */
    0x41efffffffe00000, /* 2^32 - 1 */
    0xc3e0000000000000, /* -2^63 */
    0x43dfffffffffffff, /* the largest below 2^63 */
    0x43efffffffffffff, /* the largest below 2^64 */
    0x4160000020000000, /* 2^23 + 2^-6: rounds to a float tie */
    0x36a0000000000000, /* 2^-149: the smallest float subnormal */
    0x47efffffe0000000, /* the largest float, and a half ulp: overflows */
};

/* Indexed separately from doubles: the same number on an "fadd" and a "dadd" line need not mean
   the same value. */
static const uint32_t floats[] = {
    0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x3f000000, 0x3fc00000, 0x40200000,
    0x3eaaaaab, 0x33800000, /* 2^-24: 1 + it is a tie */
    0x33c00000, 0x00800000, 0x007fffff, 0x00000001, 0x7f7fffff, 0xff7fffff, 0x7f800000,
    0xff800000, 0x7fc00000, 0xcf000000, /* -2^31 */
    0x4f7fffff, /* the largest below 2^32 */
    0xdf000000, /* -2^63 */
    0x5f7fffff, /* the largest below 2^64 */
    0x4b000001, /* 2^23 + 1 */
};

static volatile double da, db;
static volatile float fa, fb;
static volatile int32_t i32;
static volatile uint32_t u32;
static volatile int64_t i64;
static volatile uint64_t u64;

static double as_double(uint64_t bits) {
  double_bits b = {.u = bits};
  return b.d;
}

static float as_float(uint32_t bits) {
  float_bits b = {.u = bits};
  return b.f;
}

/* The value lies within the range of the integer type, for the
   conversions whose result is defined; checked on the bits, not by the
   comparisons under test. */
static int fits(uint64_t bits, int exponent_bits, int mantissa_bits, int int_bits, int is_signed) {
  /* 1023 for a double (11 exponent bits), 127 for a float (8). */
  int bias = (1 << (exponent_bits - 1)) - 1;
  /* No mask is needed: the sign is the top bit of a double, and a float's pattern arrives
     zero-extended, so this is 0 or 1. */
  uint64_t sign = bits >> (exponent_bits + mantissa_bits);
  int exponent = (int)((bits >> mantissa_bits) & ((1u << exponent_bits) - 1));
  /* An all-ones exponent means infinity or NaN, which no integer type can hold. */
  if (exponent == (1 << exponent_bits) - 1)
    return 0;
  /* 1.0 gives 1, 0.5 gives 0, and zeros and subnormals give a large negative number. 2^31 - 1 as a
     double has exponent field 1053, so 1053 - 1023 + 1 = 31. */
  int magnitude_bits = exponent - bias + 1; /* bits of the integer part */
  if (sign && !is_signed)
    return magnitude_bits <= 0 && 1; /* (-1, 0) truncates to 0 */
  /* A signed type has one bit less for the magnitude: 2^32 - 1 needs 32 bits, so it passes for
     uint32_t (32 <= 32) but not for int32_t (32 > 31). */
  if (!sign || !is_signed)
    return magnitude_bits <= int_bits - is_signed;
  /* Negative: down to -2^(n-1), exactly. */
  return magnitude_bits <= int_bits - 1 ||
         (magnitude_bits == int_bits && (bits & ((1ull << mantissa_bits) - 1)) == 0);
}

static void double_table(void) {
  for (unsigned i = 0; i < COUNT(doubles); ++i) {
    for (unsigned j = 0; j < COUNT(doubles); ++j) {
      da = as_double(doubles[i]);
      db = as_double(doubles[j]);
      start("dadd", i, j);
      result_double(da + db);
      start("dsub", i, j);
      result_double(da - db);
      start("dmul", i, j);
      result_double(da * db);
      /* Zero divisors are not skipped as they are for integers: IEEE division gives an infinity or
         a NaN. */
      start("ddiv", i, j);
      result_double(da / db);
      /* Comparisons print 0 or 1. When either operand is a NaN, only dne and dunord print 1. */
      start("deq", i, j);
      result64(da == db);
      start("dne", i, j);
      result64(da != db);
      start("dlt", i, j);
      result64(da < db);
      start("dle", i, j);
      result64(da <= db);
      start("dgt", i, j);
      result64(da > db);
      start("dge", i, j);
      result64(da >= db);
      start("dunord", i, j);
      result64(__builtin_isunordered(da, db));
    }
    da = as_double(doubles[i]);
    start("dtof", i, 0);
    result_float((float)da);
    if (fits(doubles[i], 11, 52, 32, 1)) {
      start("dtoi32", i, 0);
      /* The cast to int32_t selects the conversion under test; the wider ones sign-extend its
         result, so -1 prints as sixteen f digits. The unsigned result below is zero-extended
         instead. */
      result64((uint64_t)(int64_t)(int32_t)da);
    }
    if (fits(doubles[i], 11, 52, 32, 0)) {
      start("dtou32", i, 0);
      result64((uint32_t)da);
    }
    if (fits(doubles[i], 11, 52, 64, 1)) {
      start("dtoi64", i, 0);
      result64((uint64_t)(int64_t)da);
    }
    if (fits(doubles[i], 11, 52, 64, 0)) {
      start("dtou64", i, 0);
      result64((uint64_t)da);
    }
  }
}

static void float_table(void) {
  for (unsigned i = 0; i < COUNT(floats); ++i) {
    for (unsigned j = 0; j < COUNT(floats); ++j) {
      fa = as_float(floats[i]);
      fb = as_float(floats[j]);
      start("fadd", i, j);
      result_float(fa + fb);
      start("fsub", i, j);
      result_float(fa - fb);
      start("fmul", i, j);
      result_float(fa * fb);
      start("fdiv", i, j);
      result_float(fa / fb);
      start("feq", i, j);
      result64(fa == fb);
      start("fne", i, j);
      result64(fa != fb);
      start("flt", i, j);
      result64(fa < fb);
      start("fle", i, j);
      result64(fa <= fb);
      start("fgt", i, j);
      result64(fa > fb);
      start("fge", i, j);
      result64(fa >= fb);
      start("funord", i, j);
      result64(__builtin_isunordered(fa, fb));
    }
    fa = as_float(floats[i]);
    start("ftod", i, 0);
    result_double((double)fa);
    /* The pattern widens to 64 bits with a zero upper half, as fits() needs. For 0xcf000000 it
       finds 32 integer bits and a zero mantissa, so -2^31 is accepted and prints as
       0xffffffff80000000. */
    if (fits(floats[i], 8, 23, 32, 1)) {
      start("ftoi32", i, 0);
      result64((uint64_t)(int64_t)(int32_t)fa);
    }
    if (fits(floats[i], 8, 23, 32, 0)) {
      start("ftou32", i, 0);
      result64((uint32_t)fa);
    }
    if (fits(floats[i], 8, 23, 64, 1)) {
      start("ftoi64", i, 0);
      result64((uint64_t)(int64_t)fa);
    }
    if (fits(floats[i], 8, 23, 64, 0)) {
      start("ftou64", i, 0);
      result64((uint64_t)fa);
    }
  }
}

/* Integers to floating point, with the values that round. */
static void from_integer_table(void) {
  for (unsigned i = 0; i < COUNT(integers); ++i) {
    /* The 32-bit operands keep only the low half: 0x100000000 becomes 0, and 0x80000000 becomes
       -2^31 here but 2^31 in u32. */
    i32 = (int32_t)integers[i];
    u32 = (uint32_t)integers[i];
    i64 = (int64_t)integers[i];
    u64 = integers[i];
    start("i32tod", i, 0);
    result_double((double)i32);
    start("u32tod", i, 0);
    result_double((double)u32);
    start("i64tod", i, 0);
    result_double((double)i64);
    start("u64tod", i, 0);
    result_double((double)u64);
    start("i32tof", i, 0);
    result_float((float)i32);
    start("u32tof", i, 0);
    result_float((float)u32);
    start("i64tof", i, 0);
    result_float((float)i64);
    start("u64tof", i, 0);
    result_float((float)u64);
  }
  /* Ties: 2^53 + 1 and 2^53 + 3 to double, 2^24 + 1 and 2^24 + 3 to float. */
  static const uint64_t ties[] = {0x20000000000001, 0x20000000000003, 0x1000001, 0x1000003,
                                  0x8000008000000000, 0x8000018000000000};
  /* Under the default rounding, ties go to the even mantissa: 2^24 + 1 becomes 2^24 as a float,
     and 2^24 + 3 becomes 2^24 + 4. The last two entries are float ties only when unsigned; read as
     signed they are negative and exactly representable. */
  for (unsigned i = 0; i < COUNT(ties); ++i) {
    u64 = ties[i];
    i64 = (int64_t)ties[i];
    /* The "tie-" prefix keeps these indexes apart from those of the integers array. */
    start("tie-u64tod", i, 0);
    result_double((double)u64);
    start("tie-i64tod", i, 0);
    result_double((double)i64);
    start("tie-u64tof", i, 0);
    result_float((float)u64);
    start("tie-i64tof", i, 0);
    result_float((float)i64);
  }
}

/* The call order fixes the order of the output. No state carries over between tables, because
   start() resets the buffer position. */
void known_answers(void) {
  integer_table();
  double_table();
  float_table();
  from_integer_table();
}
