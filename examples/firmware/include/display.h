/* Bytes shown as visible text through the display table of caretnames.o,
   as a result line of the firmware. */
#ifndef DISPLAY_H
#define DISPLAY_H

/* Shows `size` bytes, at most 64, and prints the result line
   "display  <text>": ok when the text is `expected` (a C string). */
void check_display(const unsigned char *bytes, unsigned size, const char *expected);

#endif
