// A text for a system error number that is never null.
#ifndef ZOR_SUPPORT_ERROR_TEXT_H
#define ZOR_SUPPORT_ERROR_TEXT_H

/// Holds the fallback text; "undocumented error #-2147483648" needs 32.
extern char error_text_buffer[44];

/// libc's text for `errnum`, or "undocumented error #N" in
/// error_text_buffer, valid until the next fallback. Allocates nothing.
[[nodiscard, gnu::returns_nonnull]] const char *error_text(int errnum);

#endif
