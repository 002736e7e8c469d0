/* The library: a number read from text by the C library's strtoull. */
#include <stdlib.h>

unsigned long long read_number(const char *text) { return strtoull(text, NULL, 0); }
