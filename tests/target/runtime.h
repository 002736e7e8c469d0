// Freestanding run-time for the target test programs: they run under the
// Linux user-mode emulator, so output and exit are o32 system calls.
// _start calls main and exits with its result.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" int main();
/// The stack as the system left it at _start: argc, then the argv words.
extern const uint32_t *initial_stack;

/// An o32 Linux system call with three arguments: its result, or minus
/// the error number.
long linux_syscall3(long number, long arg0, long arg1, long arg2);

void put(const char *text);
void put_hex(uint32_t value);
void put_dec(uint32_t value);

/// Counts a failed expectation and names it on standard output.
void expect(bool ok, const char *what);
/// As expect(), showing both values when they differ.
void expect_eq(uint32_t got, uint32_t want, const char *what);
/// Prints the totals; the value for main to return (0 when all passed).
[[nodiscard]] int finish(const char *program);

/// A small deterministic generator for run-time test data.
struct xorshift32 {
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  /// Uniform enough in [0, bound) for test data; bound > 0.
  uint32_t below(uint32_t bound) { return next() % bound; }
};

template <class T, class U> T bit_cast(const U &u) { return __builtin_bit_cast(T, u); }
