#include "support/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

TEST(ErrorText, GivesLibcTextForKnownNumbers) {
  for (int errnum : {ENOENT, EACCES, ENOMEM, 0})
    EXPECT_STREQ(error_text(errnum), std::strerror(errnum)) << errnum;
}

// Whether libc itself has a text for these (glibc has one for every
// number) or the fallback is used, the text names the number.
TEST(ErrorText, NamesNumbersLibcDoesNotKnow) {
  for (int errnum : {-1, 4095, 100000, INT_MAX, INT_MIN}) {
    const char *text = error_text(errnum);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(std::to_string(errnum)), std::string::npos) << text;
  }
}

}  // namespace
