// Creating a child when vfork fails. This program is linked with
// --wrap=vfork and --wrap=sleep: every vfork and sleep call of the library
// comes here. The stand-in for vfork fails a chosen number of times and
// then forks (a function that returns cannot stand in for vfork itself,
// since its vfork child would return into a frame the parent still needs);
// the stand-in for sleep records the pause instead of taking it.
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/pex/process_test.h"

namespace {

int failures_left;
int attempts;
std::vector<unsigned int> pauses;

} // namespace

extern "C" pid_t __wrap_vfork() {
  ++attempts;
  if (failures_left > 0) {
    --failures_left;
    errno = EAGAIN;
    return -1;
  }
  return fork();
}

extern "C" unsigned int __wrap_sleep(unsigned int seconds) {
  pauses.push_back(seconds);
  return 0;
}

namespace {

using VforkRetryTest = ProcessTest;

struct retry_case {
  int failures;
  int attempts;
  std::vector<unsigned int> pauses;
  bool started;
};

const retry_case retry_cases[] = {
    {0, 1, {}, true},
    {1, 2, {1}, true},
    {3, 4, {1, 2, 4}, true},
    // The pause after the last attempt is taken too: 15 seconds in all.
    {4, 4, {1, 2, 4, 8}, false},
    {9, 4, {1, 2, 4, 8}, false},
};

TEST_F(VforkRetryTest, RetriesWithDoublingPauses) {
  for (const retry_case &c : retry_cases) {
    SCOPED_TRACE(c.failures);
    failures_left = c.failures;
    attempts = 0;
    pauses.clear();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pex_handle *handle = pex_create(0, "zor-test", nullptr);
    word_vector argv{"emit-and-exit", "6", "started"};
    const char *fail_text = nullptr;
    int fail_errno = 0;
    pid_t pid =
        pex_unix_ops.spawn_child(handle, 0, helper_path("emit-and-exit").c_str(), argv.get(),
                                 nullptr, 0, fds[1], 2, fds[0], &fail_text, &fail_errno);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(pauses, c.pauses);
    if (c.started) {
      ASSERT_GT(pid, 0);
      EXPECT_EQ(fcntl(fds[1], F_GETFD), -1) << "the child's output is closed in the parent";
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6);
      char got[16] = {};
      EXPECT_EQ(read(fds[0], got, sizeof got), 8);
      EXPECT_STREQ(got, "started\n");
    } else {
      EXPECT_EQ(pid, -1);
      EXPECT_STREQ(fail_text, "vfork");
      EXPECT_EQ(fail_errno, EAGAIN);
      EXPECT_NE(fcntl(fds[1], F_GETFD), -1) << "nothing is closed";
      close(fds[1]);
    }
    close(fds[0]);
    pex_destroy(handle);
  }
}

TEST_F(VforkRetryTest, StageThatCannotStartClosesItsDescriptors) {
  failures_left = 4;
  attempts = 0;
  pauses.clear();
  pex_handle *handle = pex_create(PEX_PIPES, "zor-test", nullptr);
  word_vector argv{"emit-and-exit", "0"};
  int fail_errno = 0;
  EXPECT_STREQ(pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("emit-and-exit").c_str(),
                             argv.get(), work("out").c_str(), work("err").c_str(), &fail_errno),
               "vfork");
  EXPECT_EQ(fail_errno, EAGAIN);
  EXPECT_EQ(handle->stage_count, 0);
  EXPECT_EQ(pauses, (std::vector<unsigned int>{1, 2, 4, 8}));
  pex_destroy(handle);
  // The fixture checks that the output and error files were closed.
}

} // namespace
