/* Reports the peak memory of argv[1] run with the arguments after it.
   A process's peak (ru_maxrss) starts from that of the image it was
   forked from, so the benchmark starts programs through this one, whose
   image is a few pages: no libc, raw system calls (x86-64 Linux). Prints
   the kilobytes on standard output and ends with the program's exit code;
   127 when it could not be run. */
#include <stddef.h>

enum { sys_write = 1, sys_fork = 57, sys_execve = 59, sys_exit = 60, sys_wait4 = 61 };

static long call4(long number, long a, long b, long c, long d) {
  register long r10 __asm__("r10") = d;
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
}

/* struct rusage: two timevals (32 bytes), then ru_maxrss. */
struct usage {
  long times[4];
  long maxrss;
  long rest[13];
};

__attribute__((noreturn)) static void leave(long code) {
  for (;;)
    call4(sys_exit, code, 0, 0, 0);
}

__attribute__((noreturn, used)) void meter_main(long *stack) {
  long argc = stack[0];
  char **argv = (char **)(stack + 1);
  char **envp = argv + argc + 1;
  if (argc < 2)
    leave(2);
  long pid = call4(sys_fork, 0, 0, 0, 0);
  if (pid == 0) {
    call4(sys_execve, (long)argv[1], (long)(argv + 1), (long)envp, 0);
    leave(127);
  }
  int status = 0;
  struct usage usage;
  if (pid < 0 || call4(sys_wait4, pid, (long)&status, 0, (long)&usage) != pid)
    leave(1);
  char text[24];
  char *end = text + sizeof text, *p = end;
  *--p = '\n';
  long kilobytes = usage.maxrss;
  do
    *--p = (char)('0' + kilobytes % 10);
  while ((kilobytes /= 10) != 0);
  if (call4(sys_write, 1, (long)p, end - p, 0) != end - p)
    leave(1);
  leave((status & 0x7f) == 0 ? (status >> 8) & 0xff : 1);
}

__asm__(".globl _start\n"
        "_start:\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call meter_main\n");
