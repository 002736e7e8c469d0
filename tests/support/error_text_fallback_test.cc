// error_text over a libc whose strerror has no text for some numbers, as
// the C standard allows. glibc has a text for every number, so this program
// puts its own strerror in front of libc's.
#include "support/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

// Knows the numbers 0 to 999 only, with glibc's texts.
extern "C" char *strerror(int errnum) noexcept {
  static char text[256];
  if (errnum < 0 || errnum >= 1000)
    return nullptr;
  return strerror_r(errnum, text, sizeof text);
}

namespace {

TEST(ErrorTextFallback, FormatsTheNumber) {
  const struct {
    int errnum;
    const char *text;
  } cases[] = {
      {INT_MIN, "undocumented error #-2147483648"},
      {-1, "undocumented error #-1"},
      {1000, "undocumented error #1000"},
      {INT_MAX, "undocumented error #2147483647"},
  };
  for (const auto &c : cases) {
    const char *text = error_text(c.errnum);
    EXPECT_EQ(text, error_text_buffer);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(ErrorTextFallback, KnownNumbersStillGetLibcText) {
  const char *text = error_text(ENOENT);
  EXPECT_NE(text, error_text_buffer);
  char expected[256];
  EXPECT_STREQ(text, strerror_r(ENOENT, expected, sizeof expected));
}

}  // namespace
