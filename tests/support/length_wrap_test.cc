// Lengths of strings that are all in memory at once, yet add up past what
// a 32-bit size type holds: one long text stands in a list several times,
// or in two places at once. Each sum is reported as exhausted memory for
// the largest size; a wrapped one would give a short block and a copy far
// past its end.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/join.h"
#include "support/temp_file.h"
#include "tests/support/child_process.h"
#include "tests/support/long_text.h"

namespace {

struct wrap_call {
  const char *call;
  std::size_t text_length;
  void (*run)(const char *text);
};

constexpr std::size_t gib = std::size_t{1} << 30;

const wrap_call wrap_calls[] = {
    // 4 GiB: the sum wraps to exactly 0, and the block would be 1 byte.
    {"str_join of a 1 GiB text 4 times", gib,
     [](const char *t) { (void)str_join(t, t, t, t, nullptr); }},
    {"str_join_length of a 1 GiB text 5 times", gib,
     [](const char *t) { (void)str_join_length(t, t, t, t, t, nullptr); }},
    // Directory and suffix of 2 GiB - 4 each, and 9 bytes more: 1.
    {"create_temp_file with a 2 GiB - 4 directory and suffix", 2 * gib - 4,
     [](const char *t) {
       temp_dir_cache = const_cast<char *>(t);
       (void)create_temp_file(t);
     }},
};

TEST(LengthSums, ThoseThatWrapAreReportedAsTheLargestSize) {
  if (sizeof(std::size_t) > 4)
    GTEST_SKIP() << "the strings that memory can hold cannot add up past a 64-bit size type; "
                    "the 32-bit build (armhf) runs these";
  for (const wrap_call &call : wrap_calls) {
    SCOPED_TRACE(call.call);
    const char *text = nullptr;
    child_outcome outcome = run_to_out_of_memory(
        [&] { return (text = long_text(call.text_length)) != nullptr; }, [&] { call.run(text); });
    if (exited_with(outcome, child_cannot_run))
      GTEST_SKIP() << "no room in the address space for a text of " << call.text_length << " bytes";
    EXPECT_TRUE(exited_with(outcome, 1)) << outcome.status;
    EXPECT_EQ(without_tool_reports(outcome.err), out_of_memory_report(outcome, "4294967295"));
    EXPECT_EQ(outcome.out.find("returned"), std::string::npos);
  }
}

}  // namespace
