/* The table of known answers: every routine that the code generator calls
   for 64-bit integers and for floating point, run on edge values. The same
   source runs on the build machine, whose answers it is compared with,
   and on the core; each side provides emit(). */
#ifndef KNOWN_ANSWERS_H
#define KNOWN_ANSWERS_H

/* Writes one line of the table, with its newline. */
void emit(const char *line);

/* Emits the whole table. */
void known_answers(void);

#endif
