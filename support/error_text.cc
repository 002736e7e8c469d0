/*
 * Passes on strerror's text, and formats the number into one shared buffer only when that is null.
 */
#include "support/error_text.h"

#include <cstdio>
#include <cstring>

char error_text_buffer[44];

const char *error_text(int errnum) {
  if (const char *text = std::strerror(errnum))
    return text;
  std::snprintf(error_text_buffer, sizeof error_text_buffer, "undocumented error #%d", errnum);
  return error_text_buffer;
}
