#include "support/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "support/join.h"
#include "tests/support/child_process.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOR_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

TEST(CheckedAlloc, ZeroSizesGiveUsableBlocks) {
  auto *one = static_cast<char *>(checked_alloc(0));
  one[0] = 'x';
  for (auto *block : {checked_calloc(0, 8), checked_calloc(8, 0)}) {
    EXPECT_EQ(*static_cast<char *>(block), '\0');
    std::free(block);
  }
  auto *ten = static_cast<char *>(checked_realloc(nullptr, 10));
  std::memcpy(ten, "012345678", 10);
  auto *shrunk = static_cast<char *>(checked_realloc(ten, 0));
  EXPECT_EQ(shrunk[0], '0');
  std::free(shrunk);
  std::free(one);
}

TEST(CheckedAlloc, ReallocKeepsContentsAndStrdupCopies) {
  char *text = checked_strdup("zor");
  auto *grown = static_cast<char *>(checked_realloc(text, 1 << 20));
  EXPECT_STREQ(grown, "zor");
  char *copy = checked_strdup(grown);
  EXPECT_NE(copy, grown);
  EXPECT_STREQ(copy, "zor");
  std::free(copy);
  std::free(grown);
  auto *zeros = static_cast<unsigned char *>(checked_calloc(1000, 3));
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(zeros[i], 0) << i;
  std::free(zeros);
}

TEST(CheckedSizeAdd, SumsThatFitAreReturned) {
  const struct {
    std::size_t a, b, sum;
  } cases[] = {
      {0, 0, 0},
      {3, 9, 12},
      {SIZE_MAX, 0, SIZE_MAX},
      {9, SIZE_MAX - 9, SIZE_MAX},
      {SIZE_MAX / 2, SIZE_MAX / 2 + 1, SIZE_MAX},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(checked_size_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(checked_size_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
  }
}

// The exit hook runs before exit(), which still flushes the streams.
TEST(ExitWithHook, RunsTheHookThenExitsNormally) {
  static void (*const hooks[])() = {nullptr, [] { child_say("hook\n"); }};
  for (int status : {0, 3}) {
    for (auto *hook : hooks) {
      child_outcome outcome = run_in_child([&] {
        std::fputs("buffered", stdout);
        exit_hook = hook;
        exit_with_hook(status);
      });
      EXPECT_TRUE(exited_with(outcome, status)) << outcome.status;
      EXPECT_EQ(outcome.out, hook != nullptr ? "hook\nbuffered" : "buffered");
      EXPECT_EQ(outcome.err, "");
    }
  }
}

// Out of memory, for real, in a child. Each child first makes `kept_block`;
// its exit hook shows that the block still holds its text at exit, so that
// no failing path freed it (checked_realloc and str_rejoin must not).
char *kept_block;

void say_kept_block() {
  child_say("exit hook, kept ");
  child_say(kept_block);
  child_say("\n");
}

// Takes every block the heap can still give, largest first, down to single
// bytes. The address space is first fixed at its present size; qemu-user
// ignores that limit, but there the 32-bit guest's space is small enough to
// fill, and the 64-bit build's emulator is given a bounded one. The blocks
// are never used or freed.
bool exhaust_heap() {
  unsigned long pages = 0;
  if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1)
      pages = 0;
    std::fclose(statm);
  }
  rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  rlimit limit{now, now};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
    return false;
  static void *volatile last;  // keeps the compiler from dropping the calls
  for (std::size_t size = std::size_t{1} << 26; size != 0; size /= 2) {
    for (int taken = 0;; ++taken) {
      last = std::malloc(size);
      if (last == nullptr)
        break;
      if (taken == 1 << 16)
        return false;
    }
  }
  return true;
}

struct oom_call {
  const char *call;
  bool after_exhaustion;  // the request is small: only an empty heap refuses it
  void (*run)();
  const char *size_64;  // the size reported, with a 64-bit and a 32-bit size type
  const char *size_32;
};

// Every allocator, with huge sizes that no heap meets and with small ones
// (zero sizes are reported as 1). The huge ones show the exact decimal
// value of sizes near SIZE_MAX on either width of the size type.
const oom_call oom_calls[] = {
    {"checked_alloc(SIZE_MAX)", false, [] { (void)checked_alloc(SIZE_MAX); },
     "18446744073709551615", "4294967295"},
    {"checked_alloc(SIZE_MAX - 4096)", false, [] { (void)checked_alloc(SIZE_MAX - 4096); },
     "18446744073709547519", "4294963199"},
    {"checked_calloc(SIZE_MAX / 2, 2)", false, [] { (void)checked_calloc(SIZE_MAX / 2, 2); },
     "18446744073709551614", "4294967294"},
    // The product wraps to 0; it is reported as the largest size instead.
    {"checked_calloc(2, SIZE_MAX / 2 + 1)", false,
     [] { (void)checked_calloc(2, SIZE_MAX / 2 + 1); }, "18446744073709551615", "4294967295"},
    {"checked_realloc(kept_block, SIZE_MAX - 1)", false,
     [] { (void)checked_realloc(kept_block, SIZE_MAX - 1); }, "18446744073709551614",
     "4294967294"},
    {"checked_realloc(nullptr, SIZE_MAX)", false, [] { (void)checked_realloc(nullptr, SIZE_MAX); },
     "18446744073709551615", "4294967295"},
    // Sums that do not fit are reported as the largest size, not as what
    // they wrapped to (0 for the last).
    {"checked_size_add(SIZE_MAX, 1)", false, [] { (void)checked_size_add(SIZE_MAX, 1); },
     "18446744073709551615", "4294967295"},
    {"checked_size_add(9, SIZE_MAX - 8)", false, [] { (void)checked_size_add(9, SIZE_MAX - 8); },
     "18446744073709551615", "4294967295"},
    {"checked_size_add(SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 1)", false,
     [] { (void)checked_size_add(SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 1); }, "18446744073709551615",
     "4294967295"},
    {"checked_alloc(0)", true, [] { (void)checked_alloc(0); }, "1", "1"},
    {"checked_calloc(0, 8)", true, [] { (void)checked_calloc(0, 8); }, "1", "1"},
    {"checked_calloc(8, 0)", true, [] { (void)checked_calloc(8, 0); }, "1", "1"},
    {"checked_calloc(3, 5)", true, [] { (void)checked_calloc(3, 5); }, "15", "15"},
    {"checked_realloc(nullptr, 0)", true, [] { (void)checked_realloc(nullptr, 0); }, "1", "1"},
    {"checked_realloc(kept_block, 4096)", true,
     [] { (void)checked_realloc(kept_block, 4096); }, "4096", "4096"},
    {"checked_strdup(\"abc\")", true, [] { (void)checked_strdup("abc"); }, "4", "4"},
    {"str_join(\"ab\", \"\", \"cde\", nullptr)", true,
     [] { (void)str_join("ab", "", "cde", nullptr); }, "6", "6"},
    {"str_rejoin(kept_block, kept_block, \"!\", nullptr)", true,
     [] { (void)str_rejoin(kept_block, kept_block, "!", nullptr); }, "6", "6"},
};

struct oom_names {
  const char *first;   // set_alloc_program_name calls; null for none
  const char *second;  // made after the program break has moved
  const char *prefix;  // what the message shows before "out of memory"
};

const oom_names oom_name_cases[] = {
    {nullptr, nullptr, ""},
    {"zor-test", nullptr, "zor-test: "},
    {"", nullptr, ""},
    {"zor-old", "zor-new", "zor-new: "},
};

// The message's total is the program break minus the base: the break at the
// first set_alloc_program_name, else the address of environ. The child
// works it out just before the failing call and says it.
void run_oom_child(const oom_call &call, const oom_names &names) {
  auto base = reinterpret_cast<std::uintptr_t>(&environ);
  if (names.first != nullptr) {
    base = reinterpret_cast<std::uintptr_t>(sbrk(0));
    set_alloc_program_name(names.first);
  }
  if (names.second != nullptr) {
    if (sbrk(4096) == reinterpret_cast<void *>(-1))
      _exit(child_cannot_run);
    set_alloc_program_name(names.second);
  }
  kept_block = checked_strdup("kept");
  exit_hook = say_kept_block;
  if (call.after_exhaustion && !exhaust_heap())
    _exit(child_cannot_run);
  child_say_number("total", reinterpret_cast<std::uintptr_t>(sbrk(0)) - base);
  call.run();
  child_say("returned\n");
}

// Filling the heap takes a while under qemu-user, so the small requests
// are run with the first `name_cases` settings only.
void check_out_of_memory(bool after_exhaustion, std::size_t name_cases) {
  for (const oom_call &call : oom_calls) {
    if (call.after_exhaustion != after_exhaustion)
      continue;
    for (std::size_t n = 0; n < name_cases; ++n) {
      const oom_names &names = oom_name_cases[n];
      SCOPED_TRACE(std::string(call.call) + " with name " +
                   (names.first ? names.first : "(none)") + ", then " +
                   (names.second ? names.second : "(none)"));
      child_outcome outcome = run_in_child([&] { run_oom_child(call, names); });
      if (exited_with(outcome, child_cannot_run))
        GTEST_SKIP() << "cannot fill the heap here: " << outcome.out;
      unsigned long long total = 0;
      ASSERT_EQ(std::sscanf(outcome.out.c_str(), "total %llu", &total), 1) << outcome.out;
      std::string total_text = std::to_string(total);
      EXPECT_TRUE(exited_with(outcome, 1)) << outcome.status;
      EXPECT_EQ(outcome.out, "total " + total_text + "\nexit hook, kept kept\n");
      EXPECT_EQ(without_tool_reports(outcome.err), "\n" + std::string(names.prefix) + "out of memory allocating " +
                                 (sizeof(std::size_t) == 8 ? call.size_64 : call.size_32) +
                                 " bytes after a total of " + total_text + " bytes\n");
    }
  }
}

TEST(OutOfMemory, HugeRequests) { check_out_of_memory(false, std::size(oom_name_cases)); }

TEST(OutOfMemory, SmallRequestsOnAnExhaustedHeap) {
#ifdef ZOR_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when the address space "
                  "runs out instead of failing the request";
#endif
  check_out_of_memory(true, 2);
}

}  // namespace
