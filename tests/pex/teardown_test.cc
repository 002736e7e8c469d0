// Status query, destruction of a handle with its children and files, and
// the single run.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "tests/pex/process_test.h"

namespace {

using TeardownTest = ProcessTest;

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

const char *add(pex_handle *handle, int flags, word_vector &argv, const char *out_name = nullptr) {
  int fail_errno = 0;
  return pex_add_stage(handle, flags, helper_path(argv.get()[0]).c_str(), argv.get(), out_name,
                       nullptr, &fail_errno);
}

TEST_F(TeardownTest, StatusOfEveryStageAndZerosBeyond) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  int statuses[3] = {-1, -1, -1};
  // No stage yet: zeros.
  EXPECT_EQ(pex_get_status(handle, 3, statuses), 1);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[2], 0);
  word_vector emit{"emit-and-exit", "5"};
  ASSERT_EQ(add(handle, PEX_FINAL_STAGE, emit), nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::fill(std::begin(statuses), std::end(statuses), -1);
    EXPECT_EQ(pex_get_status(handle, 3, statuses), 1);
    EXPECT_EQ(exit_code(statuses[0]), 5);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0);
    EXPECT_EQ(handle->waited_count, 1);
  }
  pex_destroy(handle);
}

TEST_F(TeardownTest, StatusCoversStagesStartedAfterAnEarlierCollection) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  word_vector first{"emit-and-exit", "2", "x"};
  word_vector second{"emit-and-exit", "3"};
  ASSERT_EQ(add(handle, 0, first), nullptr);
  ASSERT_EQ(add(handle, PEX_FINAL_STAGE, second), nullptr);
  EXPECT_EQ(handle->waited_count, 1);
  int statuses[2] = {-1, -1};
  EXPECT_EQ(pex_get_status(handle, 2, statuses), 1);
  EXPECT_EQ(exit_code(statuses[0]), 2);
  EXPECT_EQ(exit_code(statuses[1]), 3);
  int just_one = -1;
  EXPECT_EQ(pex_get_status(handle, 1, &just_one), 1);
  EXPECT_EQ(just_one, statuses[0]);
  pex_destroy(handle);
}

// A wait fails only once the stage's process is no longer ours: reaped by
// the system (SIGCHLD ignored) or by someone else. The failure stays:
// every later query reports it again, the same text and error number,
// never a status word it did not get, and none waits again, since the
// number may by now name another's child. The other stages keep their
// statuses. pex_destroy neither signals nor waits for the stage; a stage
// started after the failed query is still stopped and reaped.
struct failed_wait_case {
  const char *what;
  int object_flags;
  bool sigchld_ignored; // else the test reaps the first stage itself
  bool second_stage;    // a final stage after the first, which ends with 3
  bool stage_after;     // a stage started after the failed query
};

const failed_wait_case failed_wait_cases[] = {
    {"SIGCHLD ignored, one stage", 0, true, false, false},
    {"SIGCHLD ignored, pipes", PEX_PIPES, true, false, false},
    {"reaped elsewhere, a collected stage after it", PEX_PIPES, false, true, false},
    {"reaped elsewhere, a stage started after the query", PEX_PIPES, false, false, true},
};

TEST_F(TeardownTest, AFailedWaitStaysFailed) {
  for (const failed_wait_case &c : failed_wait_cases) {
    SCOPED_TRACE(c.what);
    std::optional<signal_disposition> no_zombies;
    if (c.sigchld_ignored) {
      no_zombies.emplace(SIGCHLD, SIG_IGN);
      ASSERT_TRUE(no_zombies->installed());
    }
    backend_probe probe;
    pex_handle *handle = create_probed(c.object_flags, nullptr, probe);
    bool final_first = !c.second_stage && !c.stage_after;
    word_vector emit{"emit-and-exit", "0"};
    ASSERT_EQ(add(handle, final_first ? PEX_FINAL_STAGE : 0, emit), nullptr);
    pid_t first = handle->stage_pids[0];
    if (!c.sigchld_ignored) {
      int reaped;
      ASSERT_EQ(waitpid(first, &reaped, 0), first);
    }
    word_vector three{"emit-and-exit", "3"};
    if (c.second_stage)
      ASSERT_EQ(add(handle, PEX_FINAL_STAGE, three), nullptr);

    int statuses[2] = {-1, -1};
    EXPECT_EQ(pex_get_status(handle, 2, statuses), 0);
    std::size_t waits = probe.wait_terminate.size();
    EXPECT_EQ(waits, c.second_stage ? 2u : 1u);
    EXPECT_EQ(handle->waited_count, handle->stage_count);
    if (c.second_stage)
      EXPECT_EQ(exit_code(handle->stage_statuses[1]), 3);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(pex_get_status(handle, 2, statuses), 0);
      EXPECT_EQ(statuses[0], -1) << "no status was given out";
      EXPECT_EQ(statuses[1], -1);
      const char *fail_text = nullptr;
      int fail_errno = 0;
      EXPECT_EQ(pex_collect_statuses(handle, 1, &fail_text, &fail_errno), 0);
      EXPECT_STREQ(fail_text, "wait");
      EXPECT_EQ(fail_errno, ECHILD);
      EXPECT_EQ(probe.wait_pids.size(), waits) << "no stage was waited for again";
    }
    if (c.second_stage)
      EXPECT_EQ(exit_code(handle->stage_statuses[1]), 3) << "the collected stage kept its status";
    no_zombies.reset();

    pid_t after = -1;
    word_vector sleeper{"sleep-until-killed"};
    if (c.stage_after) {
      ASSERT_EQ(add(handle, PEX_FINAL_STAGE, sleeper), nullptr);
      after = handle->stage_pids[1];
    }
    pex_destroy(handle);
    // Only the stage started after the query is waited for, with SIGTERM.
    EXPECT_EQ(std::count(probe.wait_pids.begin(), probe.wait_pids.end(), first), 1);
    ASSERT_EQ(probe.wait_terminate.size(), waits + (c.stage_after ? 1u : 0u));
    if (c.stage_after) {
      EXPECT_EQ(probe.wait_terminate.back(), 1);
      EXPECT_TRUE(WIFSIGNALED(probe.wait_statuses.back()) &&
                  WTERMSIG(probe.wait_statuses.back()) == SIGTERM);
      errno = 0;
      if (waitpid(after, nullptr, WNOHANG) != -1 || errno != ECHILD) {
        ADD_FAILURE() << "the stage started after the query was left to reap";
        kill(after, SIGKILL);
        waitpid(after, nullptr, 0);
      }
    }
  }
}

// The queries that collect statuses, made after a wait failed.
enum class later_query { status, usage, output_reader, file_stage, collect };

// Makes `query` and checks that it reports the failed wait with `error`.
void expect_failure_reported(pex_handle *handle, later_query query, int error) {
  switch (query) {
  case later_query::status: {
    SCOPED_TRACE("pex_get_status");
    int statuses[3] = {-1, -1, -1};
    EXPECT_EQ(pex_get_status(handle, 3, statuses), 0);
    EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), -1), 3)
        << "no status was given out";
    break;
  }
  case later_query::usage: {
    SCOPED_TRACE("pex_get_usage");
    pex_usage usages[3], untouched[3];
    std::memset(usages, 0xa5, sizeof usages);
    std::memcpy(untouched, usages, sizeof usages);
    EXPECT_EQ(pex_get_usage(handle, 3, usages), 0);
    EXPECT_EQ(std::memcmp(usages, untouched, sizeof usages), 0) << "no usage was given out";
    break;
  }
  case later_query::output_reader: {
    SCOPED_TRACE("pex_open_output_reader");
    errno = 0;
    EXPECT_EQ(pex_open_output_reader(handle, 0), nullptr);
    EXPECT_EQ(errno, error);
    EXPECT_NE(handle->next_in_path, nullptr) << "the output file is still to be read";
    break;
  }
  case later_query::file_stage: {
    SCOPED_TRACE("pex_add_stage reading the file");
    word_vector emit{"emit-and-exit", "0"};
    int fail_errno = 0;
    EXPECT_STREQ(pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("emit-and-exit").c_str(),
                               emit.get(), nullptr, nullptr, &fail_errno),
                 "wait");
    EXPECT_EQ(fail_errno, error);
    EXPECT_EQ(handle->stage_count, 1) << "nothing was started";
    break;
  }
  case later_query::collect: {
    SCOPED_TRACE("pex_collect_statuses with SIGTERM");
    const char *fail_text = nullptr;
    int fail_errno = 0;
    EXPECT_EQ(pex_collect_statuses(handle, 1, &fail_text, &fail_errno), 0);
    EXPECT_STREQ(fail_text, "wait");
    EXPECT_EQ(fail_errno, error);
    break;
  }
  }
}

// A wait that the back-end failed for one stage is made once. The first
// query makes it; every query after, of any kind and also with SIGTERM
// asked for, reports that failure again with its error number and waits
// for nothing already waited for; pex_destroy signals and waits for none.
// The other stages are waited for once each and keep their statuses.
struct remembered_failure_case {
  const char *what;
  int object_flags;
  int stages;        // started before the first query; stage i ends with i + 2
  int failing_stage; // whose wait fails
  bool stage_after;  // a final stage, ending with 7, started after the first query
  std::vector<later_query> queries;
};

const remembered_failure_case remembered_failure_cases[] = {
    {"files, the stage before the output file",
     PEX_KEEP_USAGE,
     1,
     0,
     false,
     {later_query::output_reader, later_query::status, later_query::usage, later_query::file_stage,
      later_query::collect}},
    {"pipes, the first of two",
     PEX_PIPES | PEX_KEEP_USAGE,
     2,
     0,
     false,
     {later_query::status, later_query::usage, later_query::collect}},
    {"pipes, the last of two",
     PEX_PIPES | PEX_KEEP_USAGE,
     2,
     1,
     false,
     {later_query::usage, later_query::status, later_query::collect}},
    {"pipes, a stage started after the failed query",
     PEX_PIPES | PEX_KEEP_USAGE,
     1,
     0,
     true,
     {later_query::status, later_query::usage, later_query::collect}},
};

TEST_F(TeardownTest, AFailedWaitIsNeverMadeAgain) {
  for (const remembered_failure_case &c : remembered_failure_cases) {
    SCOPED_TRACE(c.what);
    backend_probe probe;
    probe.failing_wait_stage = c.failing_stage;
    probe.fault_errno = EINVAL; // not ECHILD, which a second wait would give
    pex_handle *handle = create_probed(c.object_flags, nullptr, probe);
    bool pipes = (c.object_flags & PEX_PIPES) != 0;
    std::vector<pid_t> pids;
    for (int i = 0; i < c.stages; ++i) {
      bool final = pipes && !c.stage_after && i == c.stages - 1;
      word_vector emit{"emit-and-exit", std::to_string(i + 2)};
      ASSERT_EQ(add(handle, final ? PEX_FINAL_STAGE : 0, emit), nullptr);
      pids.push_back(handle->stage_pids[i]);
    }

    expect_failure_reported(handle, c.queries.front(), EINVAL);
    ASSERT_EQ(probe.wait_pids, pids) << "each stage waited for once, in order";
    if (c.stage_after) {
      word_vector seven{"emit-and-exit", "7"};
      ASSERT_EQ(add(handle, PEX_FINAL_STAGE, seven), nullptr);
      pids.push_back(handle->stage_pids[c.stages]);
    }
    for (int round = 0; round < 2; ++round)
      for (later_query query : c.queries)
        expect_failure_reported(handle, query, EINVAL);
    std::size_t waits = probe.wait_pids.size();
    pex_destroy(handle);

    EXPECT_EQ(probe.wait_pids.size(), waits) << "pex_destroy waited";
    ASSERT_EQ(probe.wait_pids, pids) << "each stage waited for once, in order";
    // The stage after was collected by the next query, not stopped.
    EXPECT_EQ(probe.wait_terminate, std::vector<int>(pids.size(), 0));
    // The successful waits gave each stage its own status.
    std::vector<int> codes;
    for (int status : probe.wait_statuses)
      codes.push_back(exit_code(status));
    std::vector<int> expected;
    for (int i = 0; i < c.stages; ++i)
      if (i != c.failing_stage)
        expected.push_back(i + 2);
    if (c.stage_after)
      expected.push_back(7);
    EXPECT_EQ(codes, expected);
  }
}

// A timer signal whose handler was installed without SA_RESTART arrives
// again and again while the parent waits; the third one that arrives during
// the wait ends the child. The wait goes on through the interruptions and
// gives the child's own status.
volatile sig_atomic_t waiting;
volatile sig_atomic_t ticks_while_waiting;
volatile pid_t child_to_end;

void on_tick(int) {
  if (!waiting)
    return;
  ticks_while_waiting = ticks_while_waiting + 1;
  if (ticks_while_waiting == 3)
    kill(child_to_end, SIGUSR1);
}

void wait_begins() { waiting = 1; }

TEST_F(TeardownTest, WaitGoesOnThroughInterruptingSignals) {
  for (int object_flags : {0, PEX_KEEP_USAGE}) {
    SCOPED_TRACE(object_flags != 0 ? "with usage" : "without usage");
    backend_probe probe;
    probe.before_wait = wait_begins;
    pex_handle *handle = create_probed(object_flags, nullptr, probe);
    word_vector sleeper{"sleep-until-killed"};
    ASSERT_EQ(add(handle, PEX_FINAL_STAGE, sleeper), nullptr);
    pid_t pid = handle->stage_pids[0];
    waiting = 0;
    ticks_while_waiting = 0;
    child_to_end = pid;

    int status = -1;
    int result;
    {
      signal_disposition ticking(SIGALRM, on_tick);
      ASSERT_TRUE(ticking.installed());
      itimerval every_5ms = {{0, 5000}, {0, 5000}};
      itimerval off = {};
      ASSERT_EQ(setitimer(ITIMER_REAL, &every_5ms, nullptr), 0);
      result = pex_get_status(handle, 1, &status);
      waiting = 0;
      setitimer(ITIMER_REAL, &off, nullptr);
    }

    EXPECT_EQ(result, 1);
    EXPECT_GE(ticks_while_waiting, 3);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
    pex_destroy(handle);
    errno = 0;
    if (waitpid(pid, nullptr, WNOHANG) != -1 || errno != ECHILD) {
      ADD_FAILURE() << "the child was left to reap";
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

// Destroying a handle stops and reaps every stage nobody waited for: also
// those started after an earlier collection, whose process ids would
// otherwise be lost with the handle. No usage is asked for, whatever the
// handle keeps.
struct unwaited_case {
  const char *what;
  int object_flags;
  bool query_first; // pex_get_status after the first stage
};

const unwaited_case unwaited_cases[] = {
    {"pipes, never collected", PEX_PIPES, false},
    {"pipes, never collected, usage kept", PEX_PIPES | PEX_KEEP_USAGE, false},
    {"files, second stage started after a collection", 0, false},
    {"files, usage kept for the collected stage only", PEX_KEEP_USAGE, false},
    {"files, status queried between the stages", PEX_KEEP_USAGE, true},
};

TEST_F(TeardownTest, DestroyStopsAndReapsEveryStageNotWaitedFor) {
  for (const unwaited_case &c : unwaited_cases) {
    SCOPED_TRACE(c.what);
    backend_probe probe;
    pex_handle *handle = create_probed(c.object_flags, nullptr, probe);
    bool pipes = (c.object_flags & PEX_PIPES) != 0;
    // In file mode the first stage must end before the second starts.
    word_vector first =
        pipes ? word_vector{"sleep-until-killed"} : word_vector{"emit-and-exit", "0"};
    word_vector sleeper{"sleep-until-killed"};
    ASSERT_EQ(add(handle, 0, first), nullptr);
    if (c.query_first) {
      int status;
      EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
    }
    ASSERT_EQ(add(handle, PEX_FINAL_STAGE, sleeper), nullptr);
    int already_waited = handle->waited_count;
    EXPECT_EQ(already_waited, pipes ? 0 : 1);
    pid_t pids[2] = {handle->stage_pids[0], handle->stage_pids[1]};
    EXPECT_EQ(waitpid(pids[1], nullptr, WNOHANG), 0) << "still running";
    std::size_t waits_before = probe.wait_usage_given.size();

    pex_destroy(handle);
    for (pid_t pid : pids) {
      errno = 0;
      if (waitpid(pid, nullptr, WNOHANG) != -1 || errno != ECHILD) {
        ADD_FAILURE() << "stage " << pid << " was not reaped";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    // One wait for each stage not waited for before, with SIGTERM, without usage.
    ASSERT_EQ(probe.wait_usage_given.size() - waits_before, 2u - already_waited);
    for (std::size_t i = waits_before; i < probe.wait_usage_given.size(); ++i) {
      EXPECT_FALSE(probe.wait_usage_given[i]);
      EXPECT_EQ(probe.wait_terminate[i], 1);
    }
    ASSERT_EQ(probe.wait_statuses.size(), 2u);
    for (std::size_t i = already_waited; i < 2; ++i) {
      EXPECT_TRUE(WIFSIGNALED(probe.wait_statuses[i]) &&
                  WTERMSIG(probe.wait_statuses[i]) == SIGTERM)
          << "stage " << i;
    }
  }
}

TEST_F(TeardownTest, DestroyClosesEverythingAndRemovesEveryListedFile) {
  backend_probe probe;
  std::string prefix = work("t"); // borrowed by the handle
  pex_handle *handle = create_probed(0, prefix.c_str(), probe);
  word_vector emit{"emit-and-exit", "0", "data"};
  word_vector copy{"copy-stdin"};
  ASSERT_EQ(add(handle, 0, emit), nullptr);
  std::string first = handle->next_in_path;
  ASSERT_EQ(add(handle, 0, copy, work("named").c_str()), nullptr);
  ASSERT_EQ(add(handle, 0, copy), nullptr);
  std::string third = handle->next_in_path;
  std::FILE *output = pex_open_output_reader(handle, 0);
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(handle->temp_file_count, 3);
  std::remove(first.c_str());
  pex_destroy(handle);
  EXPECT_FALSE(file_exists(first));
  EXPECT_FALSE(file_exists(work("named")));
  EXPECT_FALSE(file_exists(third));
  EXPECT_EQ(probe.release_calls, 1);
  // The fixture checks that the output stream's descriptor is closed.
}

TEST_F(TeardownTest, DestroyClosesUntakenReadEndsBeforeWaiting) {
  backend_probe probe;
  pex_handle *handle = create_probed(PEX_PIPES, nullptr, probe);
  word_vector sleeper{"sleep-until-killed"};
  int fail_errno = 0;
  ASSERT_EQ(pex_add_stage(handle, PEX_STDERR_TO_PIPE, helper_path("sleep-until-killed").c_str(),
                          sleeper.get(), nullptr, nullptr, &fail_errno),
            nullptr);
  int out_read = handle->next_in_fd;
  int err_read = handle->err_pipe_fd;
  probe.calls.clear();
  pex_destroy(handle);
  EXPECT_EQ(probe.calls,
            (std::vector<std::string>{"close_fd " + std::to_string(out_read),
                                      "close_fd " + std::to_string(err_read), "wait_child"}));
}

TEST_F(TeardownTest, RunOnceRunsAProgramAlongPath) {
  std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", ("/nonexistent:" + std::string(ZOR_TEST_HELPERS_DIR)).c_str(), 1);
  word_vector argv{"emit-and-exit", "3"};
  int status = -1;
  int fail_errno = -1;
  const char *text = pex_run_once(PEX_FINAL_STAGE | PEX_PATH_LOOKUP, "emit-and-exit", argv.get(),
                                  "zor-test", nullptr, nullptr, &status, &fail_errno);
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(exit_code(status), 3);
  EXPECT_EQ(fail_errno, 0) << "no failure";
}

TEST_F(TeardownTest, RunOnceOfANonFinalStageWritesATemporaryFile) {
  word_vector argv{"emit-and-exit", "0", "into a temporary file"};
  int status = -1;
  int fail_errno = -1;
  const char *text;
  {
    redirect_fd out(1, work("stdout"), O_WRONLY | O_CREAT | O_TRUNC);
    text = pex_run_once(0, helper_path("emit-and-exit").c_str(), argv.get(), "zor-test", nullptr,
                        nullptr, &status, &fail_errno);
  }
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(read_file(work("stdout")), "");
  // The fixture checks that the temporary file is gone.
}

TEST_F(TeardownTest, RunOnceFailures) {
  word_vector argv{"emit-and-exit", "0"};
  int status = -7;
  int fail_errno = -1;
  EXPECT_STREQ(pex_run_once(PEX_FINAL_STAGE, helper_path("emit-and-exit").c_str(), argv.get(),
                            "zor-test", nullptr, work("missing/err").c_str(), &status, &fail_errno),
               "open error file");
  EXPECT_EQ(fail_errno, ENOENT);
  EXPECT_EQ(status, -7);

  // Children reaped by the system leave nothing to wait for.
  const char *text;
  {
    signal_disposition no_zombies(SIGCHLD, SIG_IGN);
    ASSERT_TRUE(no_zombies.installed());
    text = pex_run_once(PEX_FINAL_STAGE, helper_path("emit-and-exit").c_str(), argv.get(),
                        "zor-test", nullptr, nullptr, &status, &fail_errno);
  }
  EXPECT_STREQ(text, "pex_get_status failed");
  EXPECT_EQ(fail_errno, 0);
  EXPECT_EQ(status, -7);
}

} // namespace
