// The ends of a pipeline in the caller's hands: input file and input pipe,
// output and error readers, and the stages' resource usage.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/pex/process_test.h"

namespace {

using EndpointTest = ProcessTest;

// A child that did not exit normally gives -1, so a stage killed by a signal cannot pass for one
// that exited with 0.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Starts the helper named by argv[0] and hands back pex_add_stage's error text, null on success.
// The error number is dropped, so tests that need it, or a stage flag with its own error output,
// call pex_add_stage themselves.
const char *add(pex_handle *handle, int flags, word_vector &argv, const char *out_name) {
  int fail_errno = 0;
  return pex_add_stage(handle, flags, helper_path(argv.get()[0]).c_str(), argv.get(), out_name,
                       nullptr, &fail_errno);
}

// Reads up to end of file; on a pipe that means waiting until the last writing end is closed. The
// int keeps EOF apart from a byte of value 0xff.
std::string read_stream(std::FILE *stream) {
  std::string text;
  for (int ch; (ch = std::fgetc(stream)) != EOF;)
    text += static_cast<char>(ch);
  return text;
}

// Runs one stage with the test at both ends, first as a dialogue while the input is open, then up
// to the end of the input.
TEST_F(EndpointTest, InputPipeFeedsTheFirstStage) {
  pex_handle *handle = pex_create(PEX_PIPES, "zor-test", nullptr);
  std::FILE *input = pex_open_input_pipe(handle, 0);
  ASSERT_NE(input, nullptr);
  // The pipe's read end waits here for the first stage; above 2 it cannot collide with the
  // standard descriptors.
  EXPECT_GT(handle->next_in_fd, 2);
  // No stage may inherit the writing end, or it would never see the end.
  EXPECT_NE(fcntl(fileno(input), F_GETFD) & FD_CLOEXEC, 0);
  word_vector copy{"copy-stdin"};
  // With pipes, no output name and no final flag, the stage's output stays in a pipe that the
  // output reader can take.
  ASSERT_EQ(add(handle, 0, copy, nullptr), nullptr);
  std::FILE *output = pex_open_output_reader(handle, 0);
  ASSERT_NE(output, nullptr);
  // What is written and flushed reaches the child while the pipe is open.
  std::fputs("ping\n", input);
  // Without the flush the text would stay in the stdio buffer while fgets below waited for an
  // answer that could not come.
  std::fflush(input);
  // Zeroed, so that a failed read leaves an empty string for the comparison instead of
  // indeterminate bytes.
  char line[16] = {};
  EXPECT_NE(std::fgets(line, sizeof line, output), nullptr);
  EXPECT_STREQ(line, "ping\n");
  std::fputs("last\n", input);
  // Closing the writing end gives the stage its end of input. Until the stage closes its own
  // output in turn, read_stream below cannot return.
  std::fclose(input);
  EXPECT_EQ(read_stream(output), "last\n");
  int status = -1;
  EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
  EXPECT_EQ(exit_code(status), 0);
  // Opening the output reader has already completed the pipeline, so even a final stage is
  // refused. The std::string makes this a comparison of text, not of pointers.
  EXPECT_EQ(add(handle, PEX_FINAL_STAGE, copy, nullptr), std::string("pipeline already complete"));
  pex_destroy(handle);
}

// Preparation for the cases that start from an opened pipe. The writing end is closed here because
// the test's cleanup closes only handle->input_stream. Returns 1 when the pipe could be opened.
int opened_input_pipe(pex_handle *handle, const std::string &) {
  std::FILE *first = pex_open_input_pipe(handle, 0);
  if (first == nullptr)
    return 0;
  std::fclose(first);
  return 1;
}

// The output's directory does not exist, so the stage cannot start. Returns 1 only if an error
// text came back and the stage was not counted.
int failed_final_stage(pex_handle *handle, const std::string &work_dir) {
  word_vector argv{"emit-and-exit", "0"};
  const char *text = add(handle, PEX_FINAL_STAGE, argv, (work_dir + "/missing/out").c_str());
  return text != nullptr && handle->stage_count == 0 ? 1 : 0;
}

// Each case brings the handle into a state in which input may no longer be chosen, then expects
// the second opener to fail with EINVAL and to leave nothing behind.
TEST_F(EndpointTest, InputEndpointsRefuseOutOfOrderUse) {
  struct {
    const char *what;
    int object_flags;
    int (*prepare)(pex_handle *, const std::string &work_dir); // 0 when it failed
    // Selects the call that must be refused: pex_open_input_pipe when true, pex_open_input_file
    // when false.
    bool pipe;
  } cases[] = {
      {"pipe without PEX_PIPES", 0, [](pex_handle *, const std::string &) { return 1; }, true},
      {"pipe after a stage", PEX_PIPES,
       [](pex_handle *h, const std::string &work_dir) {
         word_vector argv{"emit-and-exit", "0"};
         return add(h, PEX_FINAL_STAGE, argv, (work_dir + "/out").c_str()) == nullptr ? 1 : 0;
       },
       true},
      {"second pipe", PEX_PIPES,
       opened_input_pipe,
       true},
      {"pipe after a file", PEX_PIPES,
       [](pex_handle *h, const std::string &work_dir) {
         // The stream is not closed here; it stays in handle->input_stream, where the cleanup at
         // the end of the loop finds it.
         return pex_open_input_file(h, 0, (work_dir + "/in").c_str()) != nullptr ? 1 : 0;
       },
       true},
      {"file after a stage", 0,
       [](pex_handle *h, const std::string &work_dir) {
         // This stage is not final, so having any stage at all is enough to refuse an input file.
         word_vector argv{"emit-and-exit", "0"};
         return add(h, 0, argv, (work_dir + "/out").c_str()) == nullptr ? 1 : 0;
       },
       false},
      {"file after a pipe", PEX_PIPES,
       opened_input_pipe,
       false},
      // A final stage completes the pipeline even when it fails to start:
      // no input may reopen it.
      {"pipe after a failed final stage", PEX_PIPES, failed_final_stage, true},
      {"file after a failed final stage", 0, failed_final_stage, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pex_handle *handle = pex_create(c.object_flags, "zor-test", nullptr);
    ASSERT_EQ(c.prepare(handle, work_dir_), 1);
    // Cleared after the preparation, whose failing final stage may have set errno itself.
    errno = 0;
    // Must not exist afterwards: a refusal has to come before the file is created.
    std::string file = work("second-in");
    std::FILE *input =
        c.pipe ? pex_open_input_pipe(handle, 0) : pex_open_input_file(handle, 0, file.c_str());
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(file_exists(file));
    // A file stream that no stage took is the caller's to close.
    if (handle->input_stream != nullptr)
      std::fclose(handle->input_stream);
    // The stream may just have been closed, so the handle must not keep a dangling pointer for
    // pex_destroy to find.
    handle->input_stream = nullptr;
    pex_destroy(handle);
  }
}

// The pipe is real but the stream on its writing end is made to fail, so both descriptors have to
// be closed by the library; the caller never received anything to close.
TEST_F(EndpointTest, InputPipeWhoseStreamCannotBeMadeIsClosed) {
  backend_probe probe;
  probe.fail_write_stream = true;
  probe.fault_errno = ENOMEM;
  pex_handle *handle = create_probed(PEX_PIPES, nullptr, probe);
  errno = 0;
  EXPECT_EQ(pex_open_input_pipe(handle, 7), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  // Back at 0, and not the number of the read end that was just closed.
  EXPECT_EQ(handle->next_in_fd, 0);
  // With read end 5 and write end 6 the log is: create_pipe, write_stream 6, close_fd 5, close_fd
  // 6.
  ASSERT_EQ(probe.calls.size(), 4u);
  EXPECT_EQ(probe.calls[0], "create_pipe");
  // The descriptor numbers are not known beforehand, so the write end is cut from the log:
  // "write_stream 6" gives "6".
  std::string write_end = probe.calls[1].substr(std::strlen("write_stream "));
  // The read end first, then the write end.
  EXPECT_NE(probe.calls[2], "close_fd " + write_end);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(probe.calls[2].rfind("close_fd ", 0), 0u);
  EXPECT_EQ(probe.calls[3], "close_fd " + write_end);
  pex_destroy(handle);
}

// One way of naming the input file. The prefix goes to pex_create, the name and flags to
// pex_open_input_file.
struct input_file_case {
  const char *what;
  const char *prefix;  // in the test's directory, or null
  const char *in_name; // a suffix, or in the test's directory, or null
  int stage_flags;
  // Where the file must land: in temp_dir() when true, else in the test's own directory.
  bool in_temp_dir;
};

const input_file_case input_file_cases[] = {
    {"generated name", nullptr, nullptr, 0, true},
    {"name from the prefix", "pre", nullptr, PEX_BINARY_OUT, false},
    {"suffix after the prefix", "pre", ".in", PEX_NAME_IS_SUFFIX, false},
    {"given name", nullptr, "given.in", 0, false},
};

// Writes through the returned stream, lets a stage copy the file to "out", and checks both files
// once the handle is gone.
TEST_F(EndpointTest, InputFileFeedsTheFirstStageAndIsKept) {
  for (const input_file_case &c : input_file_cases) {
    SCOPED_TRACE(c.what);
    input_naming names = name_input(c.prefix, c.in_name, c.stage_flags);
    pex_handle *handle = pex_create(0, "zor-test", names.prefix());
    std::FILE *input = pex_open_input_file(handle, c.stage_flags, names.in_name());
    ASSERT_NE(input, nullptr);
    ASSERT_NE(handle->next_in_path, nullptr);
    // Copied, because the file is read and removed after pex_destroy, when the handle's pointer is
    // no longer usable.
    std::string file = handle->next_in_path;
    // Only a plain given name stays the caller's. "given.in" with flags 0 is not owned; ".in" as a
    // suffix is, since joining it to the prefix makes a new string.
    EXPECT_EQ(handle->next_in_path_owned, c.in_name == nullptr || c.stage_flags != 0);
    EXPECT_EQ(file.rfind((c.in_temp_dir ? temp_dir() : work_dir_) + "/", 0), 0u) << file;
    // Prefix and suffix are joined with nothing between them: "pre" and ".in" make "pre.in".
    if (c.stage_flags & PEX_NAME_IS_SUFFIX)
      EXPECT_EQ(file, names.prefix_text + c.in_name);
    // The test neither flushes nor closes this stream; adding the stage has to bring the text into
    // the file before the child reads it.
    std::fputs("fed from a file\n", input);
    word_vector copy{"copy-stdin"};
    ASSERT_EQ(add(handle, PEX_FINAL_STAGE, copy, work("out").c_str()), nullptr);
    // The stage has taken the stream, so the caller must not close it from here on.
    EXPECT_EQ(handle->input_stream, nullptr);
    int status = -1;
    EXPECT_EQ(pex_get_status(handle, 1, &status), 1);
    pex_destroy(handle);
    EXPECT_EQ(read_file(work("out")), "fed from a file\n");
    // The handle never removes the input file.
    EXPECT_EQ(read_file(file), "fed from a file\n");
    // A generated file lies in temp_dir(), where TearDown reports whatever is left.
    std::remove(file.c_str());
  }
}

// Fails once with the caller's name and once with a name joined from prefix and suffix, because
// the two differ in who owns the string.
TEST_F(EndpointTest, InputFileThatCannotBeOpened) {
  pex_handle *handle = pex_create(0, "zor-test", nullptr);
  std::string name = work("missing/in");
  errno = 0;
  // The directory "missing" was never made, so the file cannot be created in it.
  EXPECT_EQ(pex_open_input_file(handle, 0, name.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(handle->next_in_path, nullptr);
  EXPECT_EQ(name, work("missing/in"));
  pex_destroy(handle);

  // A name made for the purpose is freed again (the leak checker sees it).
  std::string prefix = work("missing/pre");
  handle = pex_create(0, "zor-test", prefix.c_str());
  EXPECT_EQ(pex_open_input_file(handle, PEX_NAME_IS_SUFFIX, ".in"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  pex_destroy(handle);
}

// The stream is not closed here: it belongs to the handle, and pex_destroy closes it.
TEST_F(EndpointTest, OutputReaderInPipeModeCompletesThePipeline) {
  pex_handle *handle = pex_create(PEX_PIPES, "zor-test", nullptr);
  word_vector emit{"emit-and-exit", "0", "read back"};
  ASSERT_EQ(add(handle, 0, emit, nullptr), nullptr);
  std::FILE *output = pex_open_output_reader(handle, 0);
  ASSERT_NE(output, nullptr);
  // The reader has taken the read end, and -1 records that no later stage can have it.
  EXPECT_EQ(handle->next_in_fd, -1);
  EXPECT_EQ(read_stream(output), "read back\n");
  EXPECT_EQ(pex_open_output_reader(handle, 0), nullptr);
  EXPECT_EQ(add(handle, PEX_FINAL_STAGE, emit, nullptr), std::string("pipeline already complete"));
  pex_destroy(handle);
}

TEST_F(EndpointTest, OutputReaderInFileModeReadsTheWholeFileAfterTheStage) {
  for (int keep : {0, PEX_KEEP_TEMPS}) {
    SCOPED_TRACE(keep);
    pex_handle *handle = pex_create(keep, "zor-test", nullptr);
    word_vector emit{"emit-and-exit", "0", "read back"};
    ASSERT_EQ(add(handle, 0, emit, nullptr), nullptr);
    // Copied now, since the reader drops the name from the handle and the file is looked for after
    // pex_destroy.
    std::string file = handle->next_in_path;
    std::FILE *output = pex_open_output_reader(handle, 1);
    ASSERT_NE(output, nullptr);
    // A file has no end marker that a reader could wait for, as a pipe does, so the stage must be
    // collected before its output is opened.
    EXPECT_EQ(handle->waited_count, 1) << "the stage had ended";
    EXPECT_EQ(handle->next_in_path, nullptr);
    // File mode returns to 0 and not to -1, so a further stage may still be added after the
    // reader.
    EXPECT_EQ(handle->next_in_fd, 0);
    EXPECT_EQ(read_stream(output), "read back\n");
    EXPECT_EQ(pex_open_output_reader(handle, 0), nullptr);
    pex_destroy(handle);
    EXPECT_EQ(file_exists(file), keep != 0);
    // Needed for the PEX_KEEP_TEMPS round; in the other round the file is already gone and the
    // call merely fails.
    std::remove(file.c_str());
  }
}

TEST_F(EndpointTest, OutputReaderFailures) {
  // After a final stage there is nothing to read; errno is left alone.
  pex_handle *handle = pex_create(PEX_PIPES, "zor-test", nullptr);
  word_vector emit{"emit-and-exit", "0"};
  ASSERT_EQ(add(handle, PEX_FINAL_STAGE, emit, nullptr), nullptr);
  // A marker value: if the refused call touched errno, the comparison below would show it.
  errno = 1234;
  EXPECT_EQ(pex_open_output_reader(handle, 0), nullptr);
  EXPECT_EQ(errno, 1234);
  pex_destroy(handle);

  // The stage was reaped elsewhere: the wait's error.
  handle = pex_create(0, "zor-test", nullptr);
  ASSERT_EQ(add(handle, 0, emit, nullptr), nullptr);
  int status;
  // The test collects the child itself, so the library's own wait finds no such child and reports
  // ECHILD.
  ASSERT_EQ(waitpid(handle->stage_pids[0], &status, 0), handle->stage_pids[0]);
  errno = 0;
  EXPECT_EQ(pex_open_output_reader(handle, 0), nullptr);
  EXPECT_EQ(errno, ECHILD);
  pex_destroy(handle);

  // The file is gone: fopen's error, and the name is dropped all the same.
  handle = pex_create(PEX_KEEP_TEMPS, "zor-test", nullptr);
  ASSERT_EQ(add(handle, 0, emit, nullptr), nullptr);
  // The stage can go on writing through its open descriptor, but opening the file by name now
  // fails.
  std::remove(handle->next_in_path);
  errno = 0;
  EXPECT_EQ(pex_open_output_reader(handle, 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(handle->next_in_path, nullptr);
  EXPECT_EQ(handle->next_in_path_owned, 0);
  pex_destroy(handle);
}

// A reader whose stream cannot be made gives up its pipe: the read end is
// closed, not left open with nobody to close it.
TEST_F(EndpointTest, ReaderWhoseStreamCannotBeMadeClosesItsPipe) {
  // The same check for both readers, which keep their descriptors in different fields of the
  // handle.
  for (bool error_reader : {false, true}) {
    SCOPED_TRACE(error_reader ? "error reader" : "output reader");
    backend_probe probe;
    pex_handle *handle = create_probed(PEX_PIPES, nullptr, probe);
    int fail_errno = 0;
    word_vector emit{"emit-and-exit", "0"};
    ASSERT_EQ(pex_add_stage(handle, error_reader ? PEX_STDERR_TO_PIPE : 0,
                            helper_path("emit-and-exit").c_str(), emit.get(), nullptr, nullptr,
                            &fail_errno),
              nullptr);
    // Noted before the reader runs, because the field is -1 afterwards.
    int read_end = error_reader ? handle->err_pipe_fd : handle->next_in_fd;
    // Switched on only after the stage was added, so that just the reader meets the fault.
    probe.fail_read_stream = true;
    probe.fault_errno = ENOMEM;
    // Drops the calls made for the stage, leaving only the reader's own. For read end 5 they are
    // read_stream 5 and close_fd 5.
    probe.calls.clear();
    errno = 0;
    EXPECT_EQ(error_reader ? pex_open_error_reader(handle, 0) : pex_open_output_reader(handle, 0),
              nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(error_reader ? handle->err_pipe_fd : handle->next_in_fd, -1);
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"read_stream " + std::to_string(read_end),
                                                     "close_fd " + std::to_string(read_end)}));
    // The log shows only that a close was asked for; fcntl failing shows that the descriptor is
    // really closed.
    EXPECT_EQ(fcntl(read_end, F_GETFD), -1) << "descriptor " << read_end << " left open";
    pex_destroy(handle);
  }
}

// Also shows that the two outputs stay apart: the error text goes to the reader and the ordinary
// output to the next stage.
TEST_F(EndpointTest, ErrorReaderOnlyWithAnErrorPipe) {
  pex_handle *handle = pex_create(PEX_PIPES, "zor-test", nullptr);
  errno = 1234;
  EXPECT_EQ(pex_open_error_reader(handle, 0), nullptr);
  EXPECT_EQ(errno, 1234);
  word_vector emit{"emit-and-exit", "0", "first out", "first err"};
  int fail_errno = 0;
  ASSERT_EQ(pex_add_stage(handle, PEX_STDERR_TO_PIPE, helper_path("emit-and-exit").c_str(),
                          emit.get(), nullptr, nullptr, &fail_errno),
            nullptr);
  std::FILE *errors = pex_open_error_reader(handle, 1);
  ASSERT_NE(errors, nullptr);
  // Once the pipe is taken, the pipeline goes on.
  word_vector copy{"copy-stdin"};
  ASSERT_EQ(add(handle, PEX_FINAL_STAGE, copy, work("out").c_str()), nullptr);
  EXPECT_EQ(read_stream(errors), "first err\n");
  int statuses[2];
  EXPECT_EQ(pex_get_status(handle, 2, statuses), 1);
  pex_destroy(handle);
  EXPECT_EQ(read_file(work("out")), "first out\n");
}

// A reader may hand out a second stream once a stage was added after the
// first one: the handle owns both and closes both.
TEST_F(EndpointTest, DestroyClosesEveryReaderStreamHandedOut) {
  // There is no row for the output reader with pipes: that reader completes the pipeline, so no
  // second stage could follow it.
  struct {
    const char *what;
    int object_flags;
    bool error_reader;
  } cases[] = {
      {"output reader, files", 0, false},
      {"error reader, files", 0, true},
      {"error reader, pipes", PEX_PIPES, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::map<int, std::string> before = open_fds();
    pex_handle *handle = pex_create(c.object_flags, "zor-test", nullptr);
    std::vector<std::FILE *> streams;
    for (int round = 0; round < 2; ++round) {
      std::string out = "out " + std::to_string(round);
      std::string err = "err " + std::to_string(round);
      word_vector emit{"emit-and-exit", "0", out, err};
      // The output reader needs a stage that is not final; after the error
      // reader the last stage completes the pipeline.
      bool final = c.error_reader && round == 1;
      // The output reader uses 0 in both rounds. The error reader uses PEX_STDERR_TO_PIPE in round
      // 0 and adds PEX_FINAL_STAGE in round 1.
      int flags = (final ? PEX_FINAL_STAGE : 0) | (c.error_reader ? PEX_STDERR_TO_PIPE : 0);
      int fail_errno = 0;
      ASSERT_EQ(pex_add_stage(handle, flags, helper_path("emit-and-exit").c_str(), emit.get(),
                              final ? work("out").c_str() : nullptr, nullptr, &fail_errno),
                nullptr);
      std::FILE *stream =
          c.error_reader ? pex_open_error_reader(handle, 0) : pex_open_output_reader(handle, 0);
      ASSERT_NE(stream, nullptr);
      // Read to the end before the next stage starts: in pipe mode the
      // stage has then written everything into its pipes.
      EXPECT_EQ(read_stream(stream), (c.error_reader ? err : out) + "\n");
      streams.push_back(stream);
    }
    EXPECT_NE(streams[0], streams[1]);
    // Two more than at the start means that the streams are the only descriptors still held.
    EXPECT_EQ(open_fds().size(), before.size() + 2) << "both streams are open";
    pex_destroy(handle);
    EXPECT_EQ(open_fds(), before);
  }
}

// The LL constant makes the product 64 bits wide: 2148 s in microseconds would no longer fit into
// 32. 2 s and 5 us give 2000005.
std::int64_t micros(const timeval &t) { return t.tv_sec * 1000000LL + t.tv_usec; }
std::int64_t micros(std::int32_t sec, std::int32_t usec) { return sec * 1000000LL + usec; }

TEST_F(EndpointTest, UsageOfEveryStageAndZerosBeyond) {
  // File mode: starting the second stage collects the first, the query the
  // second.
  pex_handle *handle = pex_create(PEX_KEEP_USAGE, "zor-test", nullptr);
  rusage before{}, after{};
  // RUSAGE_CHILDREN counts only children that have been waited for, so the difference between the
  // two readings covers just the stages collected in between.
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
  word_vector burn{"burn-cpu", "120"};
  ASSERT_EQ(add(handle, 0, burn, nullptr), nullptr);
  ASSERT_EQ(add(handle, PEX_FINAL_STAGE, burn, nullptr), nullptr);
  pex_usage usages[4];
  // Filled with a non-zero pattern, so the zeros expected beyond the last stage must have been
  // written by the call.
  std::memset(usages, 0xa5, sizeof usages);
  EXPECT_EQ(pex_get_usage(handle, 4, usages), 1);
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
  std::int64_t user = 0, sys = 0;
  for (int i = 0; i < 2; ++i) {
    // User and system time are added for the lower bound, since how the work divides between them
    // is not fixed.
    std::int64_t stage = micros(usages[i].user_sec, usages[i].user_usec) +
                         micros(usages[i].sys_sec, usages[i].sys_usec);
    EXPECT_GE(stage, 80000) << "stage " << i;
    user += micros(usages[i].user_sec, usages[i].user_usec);
    sys += micros(usages[i].sys_sec, usages[i].sys_usec);
  }
  // The children's totals are kept finer and rounded once: 1 us per stage.
  EXPECT_NEAR(user, micros(after.ru_utime) - micros(before.ru_utime), 2);
  EXPECT_NEAR(sys, micros(after.ru_stime) - micros(before.ru_stime), 2);
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(usages[i].user_sec, 0);
    EXPECT_EQ(usages[i].user_usec, 0);
    EXPECT_EQ(usages[i].sys_sec, 0);
    EXPECT_EQ(usages[i].sys_usec, 0);
  }
  // A smaller count returns just the first entries, and asking again gives the same stored
  // figures.
  pex_usage one{};
  EXPECT_EQ(pex_get_usage(handle, 1, &one), 1);
  EXPECT_EQ(std::memcmp(&one, &usages[0], sizeof one), 0);
  pex_destroy(handle);
}

// Covers the two ways to get 0 from the query: the flag was not given, or there was no stage to
// measure.
TEST_F(EndpointTest, UsageNotKept) {
  pex_handle *handle = pex_create(PEX_PIPES, "zor-test", nullptr);
  word_vector emit{"emit-and-exit", "0"};
  ASSERT_EQ(add(handle, PEX_FINAL_STAGE, emit, nullptr), nullptr);
  pex_usage usage{};
  EXPECT_EQ(pex_get_usage(handle, 1, &usage), 0);
  EXPECT_EQ(handle->waited_count, 1) << "the stages were waited for all the same";
  EXPECT_EQ(handle->stage_usages, nullptr);
  pex_destroy(handle);

  // No stage: nothing collected, nothing kept.
  handle = pex_create(PEX_KEEP_USAGE, "zor-test", nullptr);
  EXPECT_EQ(pex_get_usage(handle, 1, &usage), 0);
  pex_destroy(handle);
}

} // namespace
