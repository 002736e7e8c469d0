/* Bytes shown through the display table: each byte's text from
   __caretnames, __caretnameslen characters of it. */
#include "display.h"

#include "board.h"
#include "ulmatra.h"

/* The longest text of a byte ("0xff") is 4 characters. */
enum { most_bytes = 64, longest_text = 4 };

void check_display(const unsigned char *bytes, unsigned size, const char *expected) {
  char shown[most_bytes * longest_text];
  unsigned n = 0;
  for (unsigned i = 0; i < size && i < most_bytes; ++i)
    for (unsigned k = 0; k < __caretnameslen[bytes[i]]; ++k)
      shown[n++] = __caretnames[bytes[i]][k];
  int ok = size <= most_bytes;
  unsigned k = 0;
  for (; ok && k < n; ++k)
    ok = expected[k] == shown[k];
  result(ok && expected[k] == '\0');
  put("display  ");
  console_write(shown, n);
  put("\n");
}
