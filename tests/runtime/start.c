/* The table run on the core: its lines written to standard output through
   the o32 Linux system calls that the emulator provides, write (4004) and
   exit_group (4246). */
#include "known_answers.h"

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

void emit(const char *line) {
  unsigned size = 0;
  while (line[size] != '\0')
    ++size;
  while (size > 0) {
    long written = syscall3(4004, 1, (long)line, (long)size);
    if (written <= 0)
      syscall3(4246, 2, 0, 0);
    line += written;
    size -= (unsigned)written;
  }
}

void _start(void) {
  known_answers();
  syscall3(4246, 0, 0, 0);
}
