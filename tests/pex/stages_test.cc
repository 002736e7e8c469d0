// Stages of a process-run object: where each stage's input, output and
// error go, pipelines joined by pipes and by temporary files, the names of
// those files, and every failure of adding a stage.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "support/error_text.h"
#include "tests/pex/process_test.h"

namespace {

// Expected names are compared with what a stage's descriptors resolve to, so symbolic links in the
// test directory's path have to be followed first. When realpath fails, for instance because the
// file does not exist, the path comes back unchanged and the comparison itself shows the mismatch.
std::string canonical(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Gives -1 for a child that a signal ended, which no real exit code (0 to 255) can equal. A status
// still holding the -1 the tests start with also gives -1 on Linux, since its low seven bits are
// not zero; an exit with 3 is stored as 768 and gives 3.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

using StageTest = ProcessTest;

// Flags for pex_create: with 0 the stages are joined by temporary files, with PEX_PIPES by pipes.
// Tests whose result must not depend on the way of joining loop over both.
const int both_modes[] = {0, PEX_PIPES};

// A final stage with neither output nor error name gets the parent's own 0, 1 and 2. The recorded
// call "spawn_child 0 1 2 -1" lists input, output, error and the descriptor to close; -1 means
// that there is none.
TEST_F(StageTest, FinalStageKeepsTheParentsDescriptors) {
  for (int mode : both_modes) {
    SCOPED_TRACE(mode);
    // The input file must exist beforehand, because it is opened below without O_CREAT.
    write_file(work("in"), "");
    backend_probe probe;
    pex_handle *handle = create_probed(mode, nullptr, probe);
    word_vector argv{"list-fds", "only"};
    int fail_errno = 0;
    {
      // The redirections stand in for the parent's standard descriptors. They end with this block,
      // so the child is started and waited for inside it, and the parent has its own descriptors
      // back before the listing is examined.
      redirect_fd in(0, work("in"), O_RDONLY);
      redirect_fd out(1, work("out"), O_WRONLY | O_CREAT | O_TRUNC);
      redirect_fd err(2, work("err"), O_WRONLY | O_CREAT | O_TRUNC);
      EXPECT_EQ(pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("list-fds").c_str(), argv.get(),
                              nullptr, nullptr, &fail_errno),
                nullptr);
      // After a final stage nothing is left for a further stage to read.
      EXPECT_EQ(handle->next_in_fd, -1);
      int status = -1;
      EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
      EXPECT_EQ(exit_code(status), 0);
    }
    // Nothing opened, piped or closed: only the start and the wait.
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"spawn_child 0 1 2 -1", "wait_child"}));
    // Each descriptor must lead to the file it was pointed at, which shows that the numbers passed
    // through unchanged and were not swapped.
    std::vector<fd_listing> listings = parse_fd_listings(read_file(work("out")));
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].fds[0], canonical(work("in")));
    EXPECT_EQ(listings[0].fds[1], canonical(work("out")));
    EXPECT_EQ(listings[0].fds[2], canonical(work("err")));
    pex_destroy(handle);
    EXPECT_EQ(probe.release_calls, 1);
  }
}

// The texts expected in the two named files after a stage that writes one line to its output and
// one to its error.
struct redirection_case {
  const char *name;
  int stage_flags;
  const char *expected_out;
  const char *expected_err;
};

// With the merge flag the error line follows the output line in the output file, and the error
// file that was named as well stays empty.
const redirection_case redirection_cases[] = {
    {"separate files", 0, "to out\n", "to err\n"},
    {"error merged into output", PEX_MERGE_STDERR, "to out\nto err\n", ""},
};

TEST_F(StageTest, OutputAndErrorGoToNamedFiles) {
  for (const redirection_case &c : redirection_cases) {
    for (int mode : both_modes) {
      SCOPED_TRACE(std::string(c.name) + (mode != 0 ? ", pipes" : ", files"));
      pex_handle *handle = pex_create(mode, "zor-test", nullptr);
      // After the program name come the exit code and the lines for output and error. The code 3
      // is checked below, so a helper that failed to start cannot pass for one that ran.
      word_vector argv{"emit-and-exit", "3", "to out", "to err"};
      int fail_errno = 0;
      EXPECT_EQ(pex_add_stage(handle, PEX_FINAL_STAGE | c.stage_flags,
                              helper_path("emit-and-exit").c_str(), argv.get(), work("out").c_str(),
                              work("err").c_str(), &fail_errno),
                nullptr);
      int status = -1;
      EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
      EXPECT_EQ(exit_code(status), 3);
      pex_destroy(handle);
      EXPECT_EQ(read_file(work("out")), c.expected_out);
      EXPECT_EQ(read_file(work("err")), c.expected_err);
      // Merged error output still leaves the named error file created. Comparing its text with an
      // empty string would not by itself tell an empty file from a missing one.
      EXPECT_TRUE(file_exists(work("err")));
    }
  }
}

// The read end of the error pipe belongs to the handle until pex_open_error_reader turns it into a
// stream. The handle's field then becomes -1, and asking a second time gives null.
TEST_F(StageTest, StandardErrorThroughAPipe) {
  for (int mode : both_modes) {
    SCOPED_TRACE(mode);
    pex_handle *handle = pex_create(mode, "zor-test", nullptr);
    word_vector argv{"emit-and-exit", "0", "to out", "to err"};
    int fail_errno = 0;
    EXPECT_EQ(pex_add_stage(handle, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE,
                            helper_path("emit-and-exit").c_str(), argv.get(), work("out").c_str(),
                            nullptr, &fail_errno),
              nullptr);
    EXPECT_GT(handle->err_pipe_fd, 2);
    std::FILE *errors = pex_open_error_reader(handle, 0);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(handle->err_pipe_fd, -1);
    char line[64] = {};
    EXPECT_NE(std::fgets(line, sizeof line, errors), nullptr);
    EXPECT_STREQ(line, "to err\n");
    // End of file arrives only once no process holds the write end. If the parent had kept its
    // copy, this read would block instead of returning EOF.
    EXPECT_EQ(std::fgetc(errors), EOF);
    EXPECT_EQ(pex_open_error_reader(handle, 0), nullptr);
    pex_destroy(handle);
    EXPECT_EQ(read_file(work("out")), "to out\n");
  }
}

TEST_F(StageTest, GivenEnvironmentIsExactlyTheChildsOwn) {
  // The pointer and the PATH are noted before any stage starts, so that the checks after the call
  // can tell whether starting a child with another environment left the parent's changed.
  char **parent_environ = environ;
  std::string parent_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  struct {
    int stage_flags;
    // Either a full path or, with PEX_PATH_LOOKUP, a bare name. The bare name is found only
    // through the second directory of the given PATH, since the first does not exist.
    std::string executable;
    std::vector<std::string> env;
  } cases[] = {
      {0, helper_path("echo-env"), {"ZOR_A=1", "ZOR_B=two words", "ZOR_EMPTY="}},
      // The lookup searches the PATH of the given environment.
      {PEX_PATH_LOOKUP, "echo-env", {"PATH=/nonexistent:" ZOR_TEST_HELPERS_DIR, "ZOR_C=3"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.executable);
    pex_handle *handle = pex_create(0, "zor-test", nullptr);
    word_vector argv{"echo-env"};
    word_vector env(c.env);
    int fail_errno = 0;
    EXPECT_EQ(pex_add_stage_env(handle, PEX_FINAL_STAGE | c.stage_flags, c.executable.c_str(),
                                argv.get(), env.get(), work("out").c_str(), nullptr, &fail_errno),
              nullptr);
    // The pointer itself is compared, not just the contents: the parent must have its own array
    // back when the call returns.
    EXPECT_EQ(environ, parent_environ);
    EXPECT_EQ(std::getenv("ZOR_A"), nullptr);
    EXPECT_EQ(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "", parent_path);
    int status = -1;
    EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
    EXPECT_EQ(exit_code(status), 0);
    pex_destroy(handle);
    // Comparing whole vectors checks the order too, and fails on a variable that leaked in from
    // the parent as well as on a lost one. The entry with an empty value must survive as
    // "ZOR_EMPTY=".
    EXPECT_EQ(split_lines(read_file(work("out"))), c.env);
  }
}

TEST_F(StageTest, ArgumentVectorReachesTheChild) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  // The first word differs from the program's file name, to show that argv[0] is passed on as
  // given. The empty word must arrive as an argument of its own, seen as the blank line in the
  // expected output.
  word_vector argv{"shown-name", "", "two words", "--x"};
  int fail_errno = 0;
  EXPECT_EQ(pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("echo-args").c_str(), argv.get(),
                          work("out").c_str(), nullptr, &fail_errno),
            nullptr);
  int status = -1;
  EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
  pex_destroy(handle);
  EXPECT_EQ(read_file(work("out")), "shown-name\n\ntwo words\n--x\n");
}

// Adds `count` list-fds stages; each later one copies what came before.
void add_listing_stages(pex_handle *handle, int count, const std::string &out) {
  for (int i = 0; i < count; ++i) {
    bool final = i == count - 1;
    std::string label = "stage" + std::to_string(i);
    // word_vector cannot be copied; the chosen temporary is built directly in argv, as C++17
    // guarantees. It lives for one turn of the loop, so the stage has to be finished with its
    // arguments once pex_add_stage returns.
    word_vector argv =
        i == 0 ? word_vector{"list-fds", label} : word_vector{"list-fds", label, "copy"};
    int fail_errno = 0;
    EXPECT_EQ(pex_add_stage(handle, final ? PEX_FINAL_STAGE : 0, helper_path("list-fds").c_str(),
                            argv.get(), final ? out.c_str() : nullptr, nullptr, &fail_errno),
              nullptr);
  }
}

// Each stage lists its descriptors to its output, and the later ones then copy their input, so the
// last stage's file ends up with a block from every stage of the pipeline.
TEST_F(StageTest, PipeModeJoinsStagesByPipesThatNobodyElseHolds) {
  for (int count : {2, 3}) {
    SCOPED_TRACE(count);
    pex_handle *handle = pex_create(PEX_PIPES, "zor-test", nullptr);
    add_listing_stages(handle, count, work("out"));
    // The parent has closed every pipe end it handed out.
    EXPECT_EQ(open_fds(), fds_at_start_);
    // Starting at -1 makes a status that the query failed to fill in show up as a wrong exit code.
    std::vector<int> statuses(count, -1);
    EXPECT_EQ(pex_get_status(handle, count, statuses.data()), 1);
    for (int status : statuses)
      EXPECT_EQ(exit_code(status), 0);
    pex_destroy(handle);

    // The last stage's block comes first, then what it copied.
    std::vector<fd_listing> listings = parse_fd_listings(read_file(work("out")));
    // This has to stop the test, because the loops below index one block per stage.
    ASSERT_EQ(listings.size(), static_cast<std::size_t>(count));
    // With three stages the file holds stage2, stage1, stage0; read backwards, by_stage[i] is the
    // block of stage i.
    std::vector<fd_listing> by_stage(listings.rbegin(), listings.rend());
    std::set<std::string> pipes;
    for (int i = 0; i < count; ++i) {
      fd_listing &stage = by_stage[i];
      EXPECT_EQ(stage.label, "stage" + std::to_string(i));
      // The first stage reads the parent's input. Every later one must name the same pipe as the
      // output of the stage before it, since both ends of a pipe resolve to the same text.
      if (i == 0)
        EXPECT_EQ(stage.fds[0], fds_at_start_[0]);
      else
        EXPECT_EQ(stage.fds[0], by_stage[i - 1].fds[1]) << "stage " << i << " reads its input";
      if (i == count - 1) {
        EXPECT_EQ(stage.fds[1], canonical(work("out")));
      } else {
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix "pipe:".
        EXPECT_EQ(stage.fds[1].rfind("pipe:", 0), 0u) << stage.fds[1];
        pipes.insert(stage.fds[1]);
      }
      EXPECT_EQ(stage.fds[2], fds_at_start_[2]);
    }
    // A set drops duplicates, so the size shows that each join has a pipe of its own: three stages
    // need two different ones.
    EXPECT_EQ(pipes.size(), static_cast<std::size_t>(count - 1));
    // Beyond its standard three, a stage holds only what the parent had
    // before the pipeline: no end of any of its pipes.
    for (int i = 0; i < count; ++i)
      for (const auto &[fd, target] : by_stage[i].fds)
        if (fd > 2) {
          EXPECT_EQ(pipes.count(target), 0u) << "stage " << i << " holds " << target;
          // A descriptor above 2 must have been open in the parent under the same number and with
          // the same target; otherwise the expected text is empty. The count is asked first
          // because operator[] would add the missing number to fds_at_start_, the fixture's record
          // of what was open.
          EXPECT_EQ(fds_at_start_.count(fd) == 1 ? fds_at_start_[fd] : "", target)
              << "stage " << i << " fd " << fd;
        }
  }
}

// The descriptors the handle keeps stay out of every stage: the read end of
// the stage's own error pipe, and the error pipe and output file behind the
// reader streams taken before a later stage starts. Beyond its standard
// three, a stage holds only what the parent had before the pipeline.
TEST_F(StageTest, StagesInheritNoDescriptorOfTheHandle) {
  for (int mode : both_modes) {
    SCOPED_TRACE(mode != 0 ? "pipes" : "files");
    pex_handle *handle = pex_create(mode, "zor-test", nullptr);
    word_vector first{"list-fds", "first"};
    int fail_errno = 0;
    ASSERT_EQ(pex_add_stage(handle, PEX_STDERR_TO_PIPE, helper_path("list-fds").c_str(),
                            first.get(), nullptr, nullptr, &fail_errno),
              nullptr);
    // Taken before the second stage starts, so that the stream's descriptor is open in the parent
    // at that moment and would show in the second listing if it were inherited. It also empties
    // the handle's error pipe field, without which the next stage would be refused.
    std::FILE *errors = pex_open_error_reader(handle, 0);
    ASSERT_NE(errors, nullptr);
    // In file mode the first stage's listing is read back through a stream;
    // in pipe mode the second stage copies it.
    std::FILE *output = mode == 0 ? pex_open_output_reader(handle, 0) : nullptr;
    if (mode == 0) {
      ASSERT_NE(output, nullptr);
      // Close-on-exec is what keeps the reader's descriptor out of a program started later, so the
      // flag is checked directly as well as through the listing.
      EXPECT_NE(fcntl(fileno(output), F_GETFD) & FD_CLOEXEC, 0);
    }
    word_vector second =
        mode != 0 ? word_vector{"list-fds", "second", "copy"} : word_vector{"list-fds", "second"};
    ASSERT_EQ(pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("list-fds").c_str(), second.get(),
                            work("out").c_str(), nullptr, &fail_errno),
              nullptr);
    int statuses[2] = {-1, -1};
    EXPECT_EQ(pex_get_status(handle, 2, statuses), 1);
    EXPECT_EQ(exit_code(statuses[0]), 0);
    EXPECT_EQ(exit_code(statuses[1]), 0);
    // In both modes the second stage's block comes first and the first stage's after it: copied by
    // the second stage with pipes, appended from the output stream with files.
    std::string text = read_file(work("out"));
    if (output != nullptr)
      for (int ch; (ch = std::fgetc(output)) != EOF;)
        text += static_cast<char>(ch);
    // The test does not close the two reader streams itself. Their descriptors go with the handle,
    // and the fixture would report any still open at the end.
    pex_destroy(handle);

    std::vector<fd_listing> listings = parse_fd_listings(text);
    ASSERT_EQ(listings.size(), 2u);
    for (const fd_listing &stage : listings) {
      // Each count is 0 or 1, so a sum of 3 means that 0, 1 and 2 are all open in the stage.
      EXPECT_EQ(stage.fds.count(0) + stage.fds.count(1) + stage.fds.count(2), 3u) << stage.label;
      for (const auto &[fd, target] : stage.fds)
        if (fd > 2)
          EXPECT_EQ(fds_at_start_.count(fd) == 1 ? fds_at_start_[fd] : "", target)
              << stage.label << " holds descriptor " << fd;
    }
  }
}

TEST_F(StageTest, DataFlowsThroughPipelinesOfBothKinds) {
  std::string data;
  // Appends numbers until there are at least 1048583 bytes, far more than a pipe holds by default,
  // so with pipes the stages must run at the same time. The unsigned factor makes the product wrap
  // instead of overflowing. The text begins "0\n7919 "; at i = 127 the product 1005713 becomes
  // 5710, so lost or reordered blocks show up.
  for (int i = 0; data.size() < (1u << 20) + 7; ++i)
    data += std::to_string(i * 7919u % 1000003) + (i % 13 == 0 ? "\n" : " ");
  write_file(work("in"), data);
  for (int mode : both_modes)
    for (int count : {2, 3}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(count));
      pex_handle *handle = pex_create(mode, "zor-test", nullptr);
      // Opened afresh for every run: the first stage reads through a file offset it shares with
      // this descriptor and leaves it at the end, so a second run on the same opening would read
      // nothing.
      redirect_fd in(0, work("in"), O_RDONLY);
      word_vector argv{"copy-stdin"};
      for (int i = 0; i < count; ++i) {
        bool final = i == count - 1;
        int fail_errno = 0;
        EXPECT_EQ(pex_add_stage(handle, final ? PEX_FINAL_STAGE : 0,
                                helper_path("copy-stdin").c_str(), argv.get(),
                                final ? work("out").c_str() : nullptr, nullptr, &fail_errno),
                  nullptr);
      }
      std::vector<int> statuses(count, -1);
      EXPECT_EQ(pex_get_status(handle, count, statuses.data()), 1);
      for (int status : statuses)
        EXPECT_EQ(exit_code(status), 0);
      pex_destroy(handle);
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, over a megabyte
      // each, on a mismatch.
      EXPECT_TRUE(read_file(work("out")) == data);
    }
}

// A parent that runs with standard descriptors closed: the pipes and files
// of the handle still get numbers of their own. A number 0-2 would be taken
// for the parent's descriptor, handed to a stage as such and never closed.
// (With all three closed in pipe mode, a pipe given 0 and 1 would leave the
// parent holding the write end: the test would hang rather than fail.)
TEST_F(StageTest, PipelineWithTheParentsStandardDescriptorsClosed) {
  // The numbers closed in the parent and the mode. All three are closed together only in file
  // mode, for the reason given above.
  const struct {
    std::vector<int> closed;
    int mode;
  } cases[] = {{{0}, PEX_PIPES}, {{0}, 0}, {{0, 1, 2}, 0}};
  for (const auto &[closed, mode] : cases) {
    SCOPED_TRACE(std::to_string(closed.size()) + " closed, " + (mode != 0 ? "pipes" : "files"));
    // Buffered output has to leave while descriptor 1 still refers to its own file; flushed later,
    // it would be lost or land in whatever had taken that number.
    std::fflush(nullptr);
    std::map<int, int> saved;
    for (int fd : closed) {
      // The copy gets a number of 10 or more, clear of the ones being freed, and is closed on exec
      // so that no stage inherits it. A failure returns -1, which the next check catches too.
      saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      ASSERT_GE(saved[fd], 10);
      // From here on the system hands out this number first, since a new descriptor gets the
      // lowest free one. That is the situation the handle has to cope with.
      close(fd);
    }
    // Nothing is printed until the descriptors are back.
    pex_handle *handle = pex_create(mode, "zor-test", nullptr);
    word_vector emit{"emit-and-exit", "0", "through"};
    word_vector copy{"copy-stdin"};
    int fail_errno = 0;
    // Results are only stored while the descriptors are closed. An assertion failing here would
    // print to a closed descriptor, and one that returned early would leave the test program
    // without its standard descriptors.
    const char *first = pex_add_stage(handle, 0, helper_path("emit-and-exit").c_str(), emit.get(),
                                      nullptr, nullptr, &fail_errno);
    const char *second = pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("copy-stdin").c_str(),
                                       copy.get(), work("out").c_str(), nullptr, &fail_errno);
    int statuses[2] = {-1, -1};
    int result = pex_get_status(handle, 2, statuses);
    pex_destroy(handle);
    // Looked at before the originals are put back, because afterwards every one of these numbers
    // is open again. A number found open here was taken during the run and not closed by
    // pex_destroy.
    std::vector<int> left_open;
    for (int fd : closed)
      if (fcntl(fd, F_GETFD) != -1)
        left_open.push_back(fd);
    for (const auto &[fd, copy_of_fd] : saved) {
      // Puts the original file back under its old number; the high copy is then closed, or the
      // fixture would find an extra descriptor.
      dup2(copy_of_fd, fd);
      close(copy_of_fd);
    }

    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(exit_code(statuses[0]), 0);
    EXPECT_EQ(exit_code(statuses[1]), 0);
    EXPECT_EQ(read_file(work("out")), "through\n");
    EXPECT_EQ(left_open, std::vector<int>{}) << "closed before, open afterwards";
  }
}

// With files a stage can read its input only when the one before has finished writing it, so the
// wait falls inside the second pex_add_stage. The recorded back-end calls prove the order.
TEST_F(StageTest, TemporaryFileModeStartsEachStageAfterThePreviousEnded) {
  backend_probe probe;
  std::string prefix = work("t"); // borrowed by the handle
  pex_handle *handle = create_probed(0, prefix.c_str(), probe);
  word_vector first{"emit-and-exit", "4", "first"};
  word_vector second{"copy-stdin"};
  int fail_errno = 0;
  ASSERT_EQ(pex_add_stage(handle, 0, helper_path("emit-and-exit").c_str(), first.get(), nullptr,
                          nullptr, &fail_errno),
            nullptr);
  ASSERT_NE(handle->next_in_path, nullptr);
  // Copied, because the name is needed after pex_destroy, when the handle and the text it points
  // to are gone.
  std::string file = handle->next_in_path;
  // Starting a stage does not wait for it; the wait happens only when something needs its result.
  EXPECT_EQ(handle->waited_count, 0);
  ASSERT_EQ(pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("copy-stdin").c_str(), second.get(),
                          work("out").c_str(), nullptr, &fail_errno),
            nullptr);
  // Starting the second stage waited for the first before opening its file.
  EXPECT_EQ(handle->waited_count, 1);
  EXPECT_EQ(exit_code(handle->stage_statuses[0]), 4);
  // The last four calls belong to the second stage: wait, open the input, open the output, start.
  // The check also keeps the negative indexes below within the vector.
  ASSERT_GE(probe.calls.size(), 6u);
  EXPECT_EQ(probe.calls.end()[-4], "wait_child");
  EXPECT_EQ(probe.calls.end()[-3], "open_for_read " + file);
  EXPECT_EQ(probe.calls.end()[-2], "open_for_write " + work("out"));
  EXPECT_EQ(probe.calls.end()[-1].rfind("spawn_child ", 0), 0u);
  int statuses[2] = {-1, -1};
  // Asking again after the first stage was already reaped returns its stored status, the exit code
  // 4, along with the second stage's.
  EXPECT_EQ(pex_get_status(handle, 2, statuses), 1);
  EXPECT_EQ(exit_code(statuses[0]), 4);
  EXPECT_EQ(exit_code(statuses[1]), 0);
  // The intermediate file outlives the status query; pex_destroy is what removes it.
  EXPECT_TRUE(file_exists(file));
  pex_destroy(handle);
  EXPECT_FALSE(file_exists(file));
  EXPECT_EQ(read_file(work("out")), "first\n");
}

// How the temporary file of a non-final stage is named.
struct temp_name_case {
  const char *what;
  const char *prefix;   // in the test's directory, or null
  const char *out_name; // in the test's directory unless a suffix, or null
  int stage_flags;
  bool in_temp_dir; // else in the test's directory
  const char *starts_with;
  const char *ends_with;
  // The length of that part is checked, and that it is not the literal X's of the template.
  int generated; // characters made up between the two, or -1 for none
};

// A prefix gets six made-up characters, as in "pfx" plus six. Six X's at its end are replaced;
// only five are kept as text and six more follow. A suffix is joined straight to a prefix, giving
// "pfx.o". Without a prefix the name starts with "cc" and lies in the temporary directory, with a
// suffix placed after the made-up part.
const temp_name_case temp_name_cases[] = {
    {"prefix", "pfx", nullptr, 0, false, "pfx", "", 6},
    {"prefix as template", "tmplXXXXXX", nullptr, 0, false, "tmpl", "", 6},
    {"five X's get six more", "fiveXXXXX", nullptr, 0, false, "fiveXXXXX", "", 6},
    {"no prefix", nullptr, nullptr, 0, true, "cc", "", 6},
    {"suffix after prefix", "pfx", ".o", PEX_NAME_IS_SUFFIX, false, "pfx", ".o", -1},
    {"suffix without prefix", nullptr, ".s", PEX_NAME_IS_SUFFIX, true, "cc", ".s", 6},
    {"named file", "pfx", "named.out", 0, false, "named.out", "", -1},
};

TEST_F(StageTest, TemporaryFilesAreNamedAndRemoved) {
  for (const temp_name_case &c : temp_name_cases) {
    for (int keep : {0, PEX_KEEP_TEMPS}) {
      SCOPED_TRACE(std::string(c.what) + (keep != 0 ? ", kept" : ""));
      // Declared before the handle and alive until after pex_destroy, since the handle borrows the
      // prefix instead of copying it.
      std::string prefix = c.prefix != nullptr ? work(c.prefix) : "";
      // Three cases: no name, a suffix passed as it stands, or a file name made into a path in the
      // test's directory. The empty string is just a filler, as null is passed to the call when
      // the case has no name.
      std::string out_name = c.out_name == nullptr                       ? ""
                             : (c.stage_flags & PEX_NAME_IS_SUFFIX) != 0 ? c.out_name
                                                                         : work(c.out_name);
      pex_handle *handle =
          pex_create(keep, "zor-test", c.prefix != nullptr ? prefix.c_str() : nullptr);
      word_vector first{"emit-and-exit", "0", "through the file"};
      word_vector second{"copy-stdin"};
      int fail_errno = 0;
      ASSERT_EQ(pex_add_stage(handle, c.stage_flags, helper_path("emit-and-exit").c_str(),
                              first.get(), c.out_name != nullptr ? out_name.c_str() : nullptr,
                              nullptr, &fail_errno),
                nullptr);
      ASSERT_NE(handle->next_in_path, nullptr);
      std::string file = handle->next_in_path;
      std::string dir = c.in_temp_dir ? temp_dir() : work_dir_;
      ASSERT_EQ(file.rfind(dir + "/", 0), 0u) << file;
      std::string base = file.substr(dir.size() + 1);
      // From here the name is taken apart from both ends. For "ccAbC123.s" with start "cc" and end
      // ".s", rest is "AbC123.s" and made_up is "AbC123".
      ASSERT_EQ(base.rfind(c.starts_with, 0), 0u) << base;
      std::string rest = base.substr(std::strlen(c.starts_with));
      // Must hold before the subtractions below, which are unsigned and would wrap if the name
      // were shorter than its expected ending.
      ASSERT_GE(rest.size(), std::strlen(c.ends_with));
      EXPECT_EQ(rest.substr(rest.size() - std::strlen(c.ends_with)), c.ends_with) << base;
      std::string made_up = rest.substr(0, rest.size() - std::strlen(c.ends_with));
      if (c.generated < 0) {
        EXPECT_EQ(made_up, "") << base;
      } else {
        EXPECT_EQ(made_up.size(), static_cast<std::size_t>(c.generated)) << base;
        EXPECT_NE(made_up, "XXXXXX") << base;
      }
      // The handle lists the files it has to remove. With PEX_KEEP_TEMPS the file is not entered
      // at all, which is why it survives pex_destroy.
      if (keep != 0) {
        EXPECT_EQ(handle->temp_file_count, 0);
      } else {
        ASSERT_EQ(handle->temp_file_count, 1);
        // Compares the text, because file is a std::string; the check below it compares two
        // addresses.
        EXPECT_EQ(handle->temp_files[0], file);
        // A copy when the caller named the file: the caller's text is not taken.
        if (c.out_name != nullptr && (c.stage_flags & PEX_NAME_IS_SUFFIX) == 0)
          EXPECT_NE(handle->temp_files[0], out_name.c_str());
      }
      ASSERT_EQ(pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("copy-stdin").c_str(),
                              second.get(), work("out").c_str(), nullptr, &fail_errno),
                nullptr);
      // Only the first of two statuses is asked for, yet the second stage's complete output is
      // expected after pex_destroy, which may stop a stage still running. The query therefore has
      // to wait for both stages.
      int status = -1;
      EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
      EXPECT_EQ(read_file(file), "through the file\n");
      pex_destroy(handle);
      EXPECT_EQ(read_file(work("out")), "through the file\n");
      EXPECT_EQ(file_exists(file), keep != 0);
      // Clears away a kept file, which may lie in the shared temporary directory that the fixture
      // expects to be empty. For a file already removed the call simply fails, and the result is
      // ignored.
      std::remove(file.c_str());
    }
  }
}

// With no stage there is nothing to wait for: the call succeeds with 1 and makes neither array,
// even though the handle was asked to keep usage records.
TEST_F(StageTest, CollectingWithoutStagesAllocatesNothing) {
  pex_handle *handle = pex_create(PEX_KEEP_USAGE, "zor-test", nullptr);
  // Marker values: success must leave both of the caller's error variables as they were.
  const char *fail_text = "untouched";
  int fail_errno = 77;
  EXPECT_EQ(pex_collect_statuses(handle, 0, &fail_text, &fail_errno), 1);
  EXPECT_EQ(handle->stage_statuses, nullptr);
  EXPECT_EQ(handle->stage_usages, nullptr);
  EXPECT_STREQ(fail_text, "untouched");
  EXPECT_EQ(fail_errno, 77);
  pex_destroy(handle);
}

// One failing pex_add_stage, after whatever the case sets up.
struct failure_case {
  const char *what;
  int object_flags;
  const char *prefix; // in the test's directory, or null
  // Prepares the handle or the probe, makes the call that is to fail and returns that call's text.
  // Checks on the state it leaves are made inside, while the handle still exists.
  std::function<const char *(pex_handle *, backend_probe &, const std::string &work_dir,
                             int *fail_errno)>
      run;
  const char *text;
  // The value expected afterwards: 0 for a failure with no system error behind it, or the driver's
  // starting value 12345 where the call stores nothing.
  int fail_errno;
  // Stages on the handle after the failure. The failed call adds none, so this counts the ones
  // that the case started before it.
  int stages_started;
};

// Adds a stage running emit-and-exit. The argument vector and path are static, so they are built
// once and their pointers stay valid for every case.
const char *add(pex_handle *handle, int flags, const char *out_name, const char *err_name,
                int *fail_errno) {
  static word_vector argv{"emit-and-exit", "0", "out"};
  static const std::string program = helper_path("emit-and-exit");
  return pex_add_stage(handle, flags, program.c_str(), argv.get(), out_name, err_name, fail_errno);
}

const char *add_first(pex_handle *handle, int flags) {
  int fail_errno = 0;
  const char *text = add(handle, flags, nullptr, nullptr, &fail_errno);
  // The message is evaluated only when the check fails, and text is then not null, so it can be
  // printed.
  EXPECT_EQ(text, nullptr) << text;
  return text;
}

// Each row is run on a fresh handle by EveryFailureNamesItsStep, which also compares the text, the
// error number and the stage count.
const failure_case failure_cases[] = {
    {"input stream that cannot be closed", 0, nullptr,
     [](pex_handle *h, backend_probe &, const std::string &, int *e) {
       std::FILE *input = pex_open_input_file(h, 0, "/dev/full");
       EXPECT_NE(input, nullptr);
       // The text stays in the stream's buffer, so this write seems to succeed. The device refuses
       // the data when closing the stream flushes it, which moves the failure into pex_add_stage.
       std::fputs("more than nothing", input);
       const char *text = add(h, PEX_FINAL_STAGE, nullptr, nullptr, e);
       EXPECT_EQ(h->input_stream, nullptr);
       return text;
     },
     "closing pipeline input file", 12345, 0},
    {"wait for an earlier stage reaped elsewhere", 0, nullptr,
     [](pex_handle *h, backend_probe &, const std::string &, int *e) {
       add_first(h, 0);
       int status;
       // Reaping the child here takes its status away from the handle, whose own wait then finds
       // no such child and fails with ECHILD.
       EXPECT_EQ(waitpid(h->stage_pids[0], &status, 0), h->stage_pids[0]);
       const char *text = add(h, PEX_FINAL_STAGE, nullptr, nullptr, e);
       // The stage counts as waited for even though the wait failed.
       EXPECT_EQ(h->waited_count, 1);
       return text;
     },
     "wait", ECHILD, 1},
    {"earlier stage's file gone", 0, "t",
     [](pex_handle *h, backend_probe &, const std::string &, int *e) {
       add_first(h, 0);
       std::string file = h->next_in_path;
       // Only the name goes. The first stage may still be writing to the open file, and the second
       // fails when it tries to open it by name.
       std::remove(file.c_str());
       const char *text = add(h, PEX_FINAL_STAGE, nullptr, nullptr, e);
       EXPECT_EQ(h->next_in_path, file);
       return text;
     },
     "open temporary file", ENOENT, 1},
    {"stage after the final one", 0, nullptr,
     [](pex_handle *h, backend_probe &probe, const std::string &work_dir, int *e) {
       int ignored;
       EXPECT_EQ(add(h, PEX_FINAL_STAGE, (work_dir + "/out").c_str(), nullptr, &ignored), nullptr);
       // Noted after the good stage, so that any back-end call made by the refused one would
       // change the count.
       std::size_t calls = probe.calls.size();
       const char *text = add(h, PEX_FINAL_STAGE, nullptr, nullptr, e);
       EXPECT_EQ(probe.calls.size(), calls) << "nothing is opened or started";
       return text;
     },
     "pipeline already complete", 0, 1},
    {"stage after the output reader took the pipe", PEX_PIPES, nullptr,
     [](pex_handle *h, backend_probe &, const std::string &, int *e) {
       add_first(h, 0);
       // The reader takes over the pipe that the next stage would have read, which leaves the
       // pipeline without an input to continue from.
       EXPECT_NE(pex_open_output_reader(h, 0), nullptr);
       return add(h, PEX_FINAL_STAGE, nullptr, nullptr, e);
     },
     "pipeline already complete", 0, 1},
    {"output pipe", PEX_PIPES, nullptr,
     [](pex_handle *h, backend_probe &probe, const std::string &, int *e) {
       add_first(h, 0);
       // Calls are counted from 0: call 0 made the first stage's output pipe, so 1 is the second
       // stage's. The error number is the probe's default, EMFILE.
       probe.failing_pipe_call = 1;
       const char *text = add(h, 0, nullptr, nullptr, e);
       // Its input, the first stage's pipe, was closed and is not reused.
       EXPECT_EQ(h->next_in_fd, -1);
       return text;
     },
     "pipe", EMFILE, 1},
    {"no temporary file in a missing directory", 0, "missing/t",
     [](pex_handle *h, backend_probe &, const std::string &, int *e) {
       return add(h, 0, nullptr, nullptr, e);
     },
     "could not create temporary file", 0, 0},
    {"final output in a missing directory", 0, nullptr,
     [](pex_handle *h, backend_probe &, const std::string &work_dir, int *e) {
       const char *text = add(h, PEX_FINAL_STAGE, (work_dir + "/missing/out").c_str(), nullptr, e);
       EXPECT_EQ(h->next_in_fd, -1) << "the pipeline is complete all the same";
       return text;
     },
     "open temporary output file", ENOENT, 0},
    {"final output suffix without a prefix", PEX_PIPES, nullptr,
     [](pex_handle *h, backend_probe &, const std::string &, int *e) {
       return add(h, PEX_FINAL_STAGE | PEX_NAME_IS_SUFFIX, ".out", nullptr, e);
     },
     "open temporary output file", ENOENT, 0},
    {"intermediate output in a missing directory", 0, nullptr,
     [](pex_handle *h, backend_probe &, const std::string &work_dir, int *e) {
       return add(h, 0, (work_dir + "/missing/out").c_str(), nullptr, e);
     },
     "open temporary output file", ENOENT, 0},
    {"error file and error pipe", 0, nullptr,
     [](pex_handle *h, backend_probe &probe, const std::string &work_dir, int *e) {
       // The two ways of directing the error output exclude each other. The clash is found only
       // after the output file is open, so that file has to be closed on the way out: one open and
       // one close, and no start.
       const char *text = add(h, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, (work_dir + "/out").c_str(),
                              (work_dir + "/err").c_str(), e);
       // The output file opened by this call is closed again.
       EXPECT_EQ(probe.calls.size(), 2u);
       EXPECT_EQ(probe.calls.back().rfind("close_fd ", 0), 0u);
       return text;
     },
     "both ERRNAME and PEX_STDERR_TO_PIPE specified.", 0, 0},
    {"error pipe not taken", PEX_PIPES, nullptr,
     [](pex_handle *h, backend_probe &, const std::string &, int *e) {
       // The error pipe is left untaken on purpose. A later stage is refused while the handle
       // still holds it, whereas one taken by pex_open_error_reader does not stand in the way.
       add_first(h, PEX_STDERR_TO_PIPE);
       return add(h, PEX_FINAL_STAGE, nullptr, nullptr, e);
     },
     "PEX_STDERR_TO_PIPE used in the middle of pipeline", 0, 1},
    {"error file in a missing directory", 0, nullptr,
     [](pex_handle *h, backend_probe &, const std::string &work_dir, int *e) {
       return add(h, PEX_FINAL_STAGE, nullptr, (work_dir + "/missing/err").c_str(), e);
     },
     "open error file", ENOENT, 0},
    {"error pipe", 0, nullptr,
     [](pex_handle *h, backend_probe &probe, const std::string &, int *e) {
       // A final stage makes no output pipe, so the error pipe is the very first one, call 0.
       // ENFILE differs from the probe's default and shows that the injected number is passed on.
       probe.failing_pipe_call = 0;
       probe.fault_errno = ENFILE;
       return add(h, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, nullptr, nullptr, e);
     },
     "pipe", ENFILE, 0},
    {"start", PEX_PIPES, nullptr,
     [](pex_handle *h, backend_probe &probe, const std::string &work_dir, int *e) {
       // Both files are open by the time the start fails, so the call has to close them itself;
       // the fixture's check for leftover descriptors covers that.
       probe.fail_spawn = true;
       probe.fault_errno = EAGAIN;
       return add(h, PEX_FINAL_STAGE, (work_dir + "/out").c_str(), (work_dir + "/err").c_str(), e);
     },
     "vfork", EAGAIN, 0},
};

TEST_F(StageTest, EveryFailureNamesItsStep) {
  for (const failure_case &c : failure_cases) {
    SCOPED_TRACE(c.what);
    backend_probe probe;
    std::string prefix = c.prefix != nullptr ? work(c.prefix) : "";
    pex_handle *handle =
        create_probed(c.object_flags, c.prefix != nullptr ? prefix.c_str() : nullptr, probe);
    // A value that none of the injected errors has, so a call that stores nothing can be told from
    // one that stores 0.
    int fail_errno = 12345;
    const char *text = c.run(handle, probe, work_dir_, &fail_errno);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(fail_errno, c.fail_errno) << error_text(fail_errno);
    EXPECT_EQ(handle->stage_count, c.stages_started);
    pex_destroy(handle);
    // The cases share one directory. Emptying it after each keeps a file left by one case, such as
    // "out", from influencing the next.
    for (const std::string &name : dir_entries(work_dir_))
      std::remove(work(name).c_str());
  }
}

// The start itself failing in the parent: the child was made, but its
// output descriptor, to be closed after it, was not open. The child fails
// too, in its dup2, and reports that on the parent's standard error. The
// child is a stage all the same, waited for or stopped and reaped by
// pex_destroy; the stage's other descriptors are closed, each once.
TEST_F(StageTest, FailedCloseAfterTheStartIsReportedAndTheChildKept) {
  for (bool query : {true, false}) {
    SCOPED_TRACE(query ? "status queried" : "only destroyed");
    backend_probe probe;
    // The probe matches by name, so this must be the very path given to the second stage as its
    // output. Only that file gets a descriptor number that is not open.
    probe.bogus_write_name = work("out");
    pex_handle *handle = create_probed(PEX_PIPES, nullptr, probe);
    word_vector first{"emit-and-exit", "0"};
    word_vector second{"copy-stdin"};
    std::string program = helper_path("copy-stdin");
    int fail_errno = 0;
    ASSERT_EQ(pex_add_stage(handle, 0, helper_path("emit-and-exit").c_str(), first.get(), nullptr,
                            nullptr, &fail_errno),
              nullptr);
    // Marks where the second stage's calls begin, so that they can be examined apart from the
    // first stage's.
    std::size_t calls_before = probe.calls.size();
    const char *text;
    {
      // Catches the child's report in a file. The child takes over the parent's descriptor 2 when
      // it is started, so the redirection is needed only around this one call.
      redirect_fd err(2, work("parent-err"), O_WRONLY | O_CREAT | O_TRUNC);
      text = pex_add_stage(handle, PEX_FINAL_STAGE, program.c_str(), second.get(),
                           work("out").c_str(), work("err").c_str(), &fail_errno);
    }
    EXPECT_STREQ(text, "close");
    EXPECT_EQ(fail_errno, EBADF);
    ASSERT_EQ(handle->stage_count, 2);
    EXPECT_GT(handle->stage_pids[1], 0);

    // The input pipe and the error file were closed by the start, after the
    // output that could not be; nothing is closed a second time.
    std::vector<std::string> calls(probe.calls.begin() + static_cast<long>(calls_before),
                                   probe.calls.end());
    // Two opens and the start, and no separate close_fd: a fourth call would mean that the failed
    // call closed something the start had already dealt with.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "open_for_write " + work("out"));
    EXPECT_EQ(calls[1], "open_for_write " + work("err"));
    // The starting values differ from real descriptors. The last is -2 because -1 is itself a
    // value the probe records, meaning nothing to close.
    int in_fd = -1, out_fd = -1, err_fd = -1, close_fd = -2;
    ASSERT_EQ(std::sscanf(calls[2].c_str(), "spawn_child %d %d %d %d", &in_fd, &out_fd, &err_fd,
                          &close_fd),
              4);
    // F_GETFD gives -1 for a number that is not open, which tests for closure without touching the
    // descriptor.
    EXPECT_EQ(fcntl(in_fd, F_GETFD), -1) << "input " << in_fd << " left open";
    EXPECT_EQ(fcntl(err_fd, F_GETFD), -1) << "error file " << err_fd << " left open";

    if (query) {
      int statuses[2] = {-1, -1};
      EXPECT_EQ(pex_get_status(handle, 2, statuses), 1);
      EXPECT_EQ(exit_code(statuses[1]), 255);
      // Where vfork is a plain fork (under an emulator), pex_destroy's
      // SIGTERM may end the child before its report; here it has ended.
      EXPECT_EQ(read_file(work("parent-err")), "zor-test: error trying to exec '" + program +
                                                   "': dup2: " + error_text(EBADF) + "\n");
    }
    pex_destroy(handle);
    // Waited for once each, by the query or else by pex_destroy.
    EXPECT_EQ(probe.wait_terminate, std::vector<int>(2, query ? 0 : 1));
    // Two stored statuses mean that both waits succeeded, so the child whose start was reported as
    // failed has been reaped as well.
    EXPECT_EQ(probe.wait_statuses.size(), 2u);
    EXPECT_EQ(read_file(work("err")), "");
  }
}

// What a failed call leaves: the next stage reads what the failed one
// would have read from, an empty pipe or file.
TEST_F(StageTest, StageAfterAFailedOneReadsNothing) {
  for (int mode : both_modes) {
    SCOPED_TRACE(mode);
    pex_handle *handle = pex_create(mode, "zor-test", nullptr);
    // Without a reader of its output, the first stage may die of SIGPIPE.
    EXPECT_EQ(add_first(handle, 0), nullptr);
    int fail_errno = 0;
    EXPECT_STREQ(add(handle, 0, nullptr, work("missing/err").c_str(), &fail_errno),
                 "open error file");
    if (mode == PEX_PIPES) {
      // The read end of the failed stage's own pipe, numbered above the standard three. Its write
      // end must be closed in the parent, or the next stage would wait for input for ever.
      EXPECT_GT(handle->next_in_fd, 2);
    } else {
      ASSERT_NE(handle->next_in_path, nullptr);
      // One file from the first stage and one from the failed call. The second is the next input,
      // and it is also listed for removal though no program wrote to it.
      EXPECT_EQ(handle->temp_file_count, 2);
      EXPECT_EQ(handle->temp_files[1], std::string(handle->next_in_path));
    }
    word_vector argv{"copy-stdin"};
    EXPECT_EQ(pex_add_stage(handle, PEX_FINAL_STAGE, helper_path("copy-stdin").c_str(), argv.get(),
                            work("out").c_str(), nullptr, &fail_errno),
              nullptr);
    int statuses[2];
    // Two statuses, not three: the failed call added no stage, so index 1 is copy-stdin. The first
    // status is not checked, as that stage may have been ended by a signal.
    EXPECT_EQ(pex_get_status(handle, 2, statuses), 1);
    EXPECT_EQ(exit_code(statuses[1]), 0);
    pex_destroy(handle);
    EXPECT_EQ(read_file(work("out")), "");
  }
}

} // namespace
