/* Console output and exit for the example board: the o32 Linux system
   calls write (4004) and exit_group (4246), as the emulator provides them. */
#include "board.h"

/* The kernel reports failure through a nonzero $7, with a positive error number in $2. Negating
   that number lets callers tell an error from a byte count by its sign. */
static long syscall3(long number, long arg0, long arg1, long arg2) {
  register long v0 __asm__("$2") = number;
  register long a0 __asm__("$4") = arg0;
  register long a1 __asm__("$5") = arg1;
  register long a2 __asm__("$6") = arg2;
  register long a3 __asm__("$7");
  __asm__ volatile("syscall"
                   : "+r"(v0), "=r"(a3)
                   : "r"(a0), "r"(a1), "r"(a2)
                   : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24",
                     "$25", "hi", "lo", "memory");
  return a3 != 0 ? -v0 : v0;
}

void console_write(const char *data, unsigned size) {
  /* A write may take only part of the data, so the rest is offered again. An error or a count of 0
     drops what is left, since retrying could loop forever. */
  while (size > 0) {
    long written = syscall3(4004, 1, (long)data, (long)size);
    if (written <= 0)
      return;
    data += written;
    size -= (unsigned)written;
  }
}

void put(const char *text) {
  unsigned n = 0;
  while (text[n] != '\0')
    ++n;
  console_write(text, n);
}

/* Highest digit first: with 8 digits the first shift is 28, the last 0. The buffer limits digits
   to 16. */
static void put_hex_digits(uint64_t value, int digits) {
  char text[16];
  for (int i = 0; i < digits; ++i)
    text[i] = "0123456789abcdef"[(value >> (4 * (digits - 1 - i))) & 0xf];
  console_write("0x", 2);
  console_write(text, (unsigned)digits);
}

void put_hex32(uint32_t value) { put_hex_digits(value, 8); }
void put_hex64(uint64_t value) { put_hex_digits(value, 16); }

void put_dec(uint32_t value) {
  /* Ten characters hold the largest value, 4294967295. Digits come out lowest first, so they fill
     the buffer from its end; the do loop still gives "0" for zero. */
  char text[10];
  int i = 10;
  do {
    text[--i] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  console_write(text + i, (unsigned)(10 - i));
}

/* |x| = (integer part) + fraction / 2^shift, with shift <= 60 so that the
   fraction times 10 stays within 64 bits; nine decimals, rounded half up,
   trailing zeros dropped. */
void put_double(uint64_t bits) {
  uint64_t magnitude = bits & 0x7fffffffffffffffull;
  int exponent = (int)(magnitude >> 52);
  uint64_t mantissa = (magnitude & 0xfffffffffffffull) | (1ull << 52);
  if (bits >> 63)
    put("-");
  if (exponent == 0x7ff) {
    put((magnitude << 12) != 0 ? "nan" : "inf");
    return;
  }
  if (magnitude == 0) {
    put("0");
    return;
  }
  /* The value is mantissa / 2^shift: 6.25 has exponent 1025, so shift is 50, whole is 6 and the
     digits begin 2, 5. */
  int shift = 1075 - exponent;
  /* A shift of at least 22 keeps the whole part below 2^31, so it fits 32 bits even after a
     rounding carry. */
  if (exponent == 0 || shift > 60 || shift < 22) {
    put_hex64(bits);
    return;
  }
  uint32_t whole = (uint32_t)(mantissa >> shift);
  uint64_t fraction = mantissa & ((1ull << shift) - 1);
  char digits[10];
  for (int i = 0; i < 10; ++i) {
    fraction *= 10;
    digits[i] = (char)('0' + (fraction >> shift));
    fraction &= (1ull << shift) - 1;
  }
  int n = 9;
  /* The tenth digit only decides the rounding. A carry through nine 9s reaches the whole part:
     0.9999999996 prints as "1". */
  if (digits[9] >= '5') {
    int i = n - 1;
    while (i >= 0 && digits[i] == '9')
      digits[i--] = '0';
    if (i >= 0)
      ++digits[i];
    else
      ++whole;
  }
  while (n > 0 && digits[n - 1] == '0')
    --n;
  put_dec(whole);
  if (n > 0) {
    put(".");
    console_write(digits, (unsigned)n);
  }
}

static unsigned results, failures;

void result(int ok) {
  ++results;
  if (!ok)
    ++failures;
  put(ok ? "ok    " : "FAIL  ");
}

int finish(const char *name) {
  put(name);
  put(": ");
  put_dec(results);
  put(" results, ");
  put_dec(failures);
  put(" wrong\n");
  /* A run that recorded no results counts as failed too. */
  return failures != 0 || results == 0;
}

_Noreturn void board_exit(int status) {
  syscall3(4246, status, 0, 0);
  /* Keeps the _Noreturn promise should the call ever come back. */
  for (;;) {
  }
}
