#include "support/join.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// An empty list is its first argument alone, a null pointer; clang wants
// the terminator among the variable arguments and would warn on each.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wsentinel"
#endif

namespace {

// Twelve strings reach past the arguments passed in registers on every ABI
// we build for, so the second walk over the list is exercised on the stack.
#define ZOR_MANY "a", "", "bc", "def", "", "g", "hi", "jkl", "m", "", "nop", "q"
constexpr char many_joined[] = "abcdefghijklmnopq";

TEST(StrJoin, JoinsIntoOneFreshString) {
  char *empty = str_join(nullptr);
  EXPECT_STREQ(empty, "");
  char *abc = str_join("a", "", "bc", nullptr);
  EXPECT_STREQ(abc, "abc");
  char *many = str_join(ZOR_MANY, nullptr);
  EXPECT_STREQ(many, many_joined);
  EXPECT_NE(empty, abc);
  std::free(empty);
  std::free(abc);
  std::free(many);
}

TEST(StrJoinLength, CountsWithoutTerminators) {
  EXPECT_EQ(str_join_length(nullptr), 0u);
  EXPECT_EQ(str_join_length("", nullptr), 0u);
  EXPECT_EQ(str_join_length("a", "", "bc", nullptr), 3u);
  EXPECT_EQ(str_join_length(ZOR_MANY, nullptr), std::strlen(many_joined));
}

// str_join_into and str_join_static write the strings and exactly one
// terminator, and nothing past it.
TEST(StrJoinInto, WritesExactlyOneTerminator) {
  char buffer[32];
  auto written = [&](const char *result) {
    EXPECT_EQ(result, buffer);
    std::size_t end = std::strlen(buffer);
    EXPECT_EQ(buffer[end + 1], '#') << "written past the terminator";
    return std::string(buffer, end);
  };
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(written(str_join_into(buffer, nullptr)), "");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(written(str_join_into(buffer, "a", "", "bc", nullptr)), "abc");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(written(str_join_into(buffer, ZOR_MANY, nullptr)), many_joined);

  str_join_buffer = buffer;
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(written(str_join_static(nullptr)), "");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(written(str_join_static("a", "", "bc", nullptr)), "abc");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(written(str_join_static(ZOR_MANY, nullptr)), many_joined);
  str_join_buffer = nullptr;
}

// prev is freed only after the copy: a text longer than the allocator's
// free-list links would be overwritten if it were freed first (and the
// sanitizer build reports the use after free, or the leak if never freed).
TEST(StrRejoin, FreesPrevAfterCopying) {
  char *prev = str_join("a long enough previous string", nullptr);
  char *joined = str_rejoin(prev, prev, "+", prev, nullptr);
  EXPECT_STREQ(joined, "a long enough previous string+a long enough previous string");
  char *again = str_rejoin(joined, "x", joined, ZOR_MANY, nullptr);
  EXPECT_EQ(std::string(again),
            "xa long enough previous string+a long enough previous string" +
                std::string(many_joined));
  std::free(again);

  char *fresh = str_rejoin(nullptr, "a", nullptr);
  EXPECT_STREQ(fresh, "a");
  std::free(fresh);
}

}  // namespace
