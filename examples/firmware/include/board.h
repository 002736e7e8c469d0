/* Board support of the example firmware: console output through the
   system's write call, the check tally, and the exit. The "board" is the
   Linux user-mode emulator, so both are o32 system calls. */
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

void console_write(const char *data, unsigned size);
void put(const char *text);
void put_hex32(uint32_t value);
void put_hex64(uint64_t value);
void put_dec(uint32_t value);
/* A double given by its bit pattern, in decimal where that is short
   (2^-8 <= |x| < 2^31, at most 9 decimals), and "nan", "inf", "-0". */
void put_double(uint64_t bits);

/* Starts a result line: "ok    " or "FAIL  ", counted. */
void result(int ok);
/* Prints the tally after `name`; 0 when every result was ok. */
int finish(const char *name);

_Noreturn void board_exit(int status);

#endif
