/*
 * Starts a test program, prints its text through raw system calls and keeps the tally behind its
 * exit status. The entry code calls main and hands the result to exit_group. Number printing ends
 * in put, and the expectations add to two shared counters that finish reads, so main has to return
 * finish's value for a failure to reach the caller.
 */
#include "runtime.h"

// Under noreorder the indented addiu fills the delay slot of jal: main starts with the 16-byte
// argument area that o32 callers reserve, after the unchanged $sp was saved.
asm(R"(
	.text
	.set	push
	.set	nomicromips
	.set	noreorder
	.globl	_start
	.type	_start, @function
_start:
	lui	$8, %hi(initial_stack)
	sw	$sp, %lo(initial_stack)($8)
	jal	main
	 addiu	$sp, $sp, -16
	move	$4, $2
	li	$2, 4246		# exit_group
	syscall
	.size	_start, . - _start
	.set	pop
)");

const uint32_t *initial_stack;

long linux_syscall3(long number, long arg0, long arg1, long arg2) {
  register long v0 asm("$2") = number;
  register long a0 asm("$4") = arg0;
  register long a1 asm("$5") = arg1;
  register long a2 asm("$6") = arg2;
  register long a3 asm("$7");
  // The kernel sets $7 nonzero on failure and leaves a positive error number in $2. The memory
  // clobber makes the compiler finish storing the buffer first.
  asm volatile("syscall"
               : "+r"(v0), "=r"(a3)
               : "r"(a0), "r"(a1), "r"(a2)
               : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14",
                 "$15", "$24", "$25", "hi", "lo", "memory");
  return a3 != 0 ? -v0 : v0;
}

namespace {

long write_fd(int fd, const void *data, size_t size) {
  return linux_syscall3(4004, fd, reinterpret_cast<long>(data), static_cast<long>(size));
}

unsigned checks;
unsigned failed;

} // namespace

void put(const char *text) {
  size_t n = 0;
  while (text[n] != '\0')
    ++n;
  write_fd(1, text, n);
}

void put_hex(uint32_t value) {
  char text[11] = "0x";
  for (int i = 0; i < 8; ++i)
    text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
  text[10] = '\0';
  put(text);
}

void put_dec(uint32_t value) {
  // Ten digits for 4294967295, plus the terminator.
  char text[11];
  int i = 10;
  text[i] = '\0';
  // Digits come out lowest first, so the text is filled from its end; testing afterwards lets 0
  // print as "0".
  do {
    text[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  put(text + i);
}

void expect(bool ok, const char *what) {
  ++checks;
  if (ok)
    return;
  ++failed;
  put("FAILED: ");
  put(what);
  put("\n");
}

void expect_eq(uint32_t got, uint32_t want, const char *what) {
  ++checks;
  if (got == want)
    return;
  ++failed;
  put("FAILED: ");
  put(what);
  put(": got ");
  put_hex(got);
  put(", want ");
  put_hex(want);
  put("\n");
}

int finish(const char *program) {
  put(program);
  put(": ");
  put_dec(checks);
  put(" checks, ");
  put_dec(failed);
  put(" failed\n");
  // A run that checked nothing counts as failed.
  return failed != 0 || checks == 0 ? 1 : 0;
}

// The compiler may call these for copies and clears.
extern "C" void *memset(void *dest, int c, size_t n) {
  auto *d = static_cast<unsigned char *>(dest);
  while (n-- != 0)
    *d++ = static_cast<unsigned char>(c);
  return dest;
}

extern "C" void *memcpy(void *dest, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dest);
  const auto *s = static_cast<const unsigned char *>(src);
  while (n-- != 0)
    *d++ = *s++;
  return dest;
}
