// The wrapper under load: huge argument vectors, standard descriptors
// closed at start, and many wrappers at once.
#include "harness.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const fs::path wrapper_dir = ZOR_TEST_WRAPPER_DIR;

// Each test gets its own installation tree, so a test may damage it without affecting the others.
class WrapperRobustness : public ::testing::Test {
protected:
  void SetUp() override { make_tree(tree, wrapper_dir); }

  // The caller names the log, so that runs going on at once don't write to the same one.
  // ZOR_EXEC_PREFIX is unset because a value from the tester's environment would move the location
  // from which the wrapper finds its tree.
  run_request wrapper(const std::string &name, std::vector<std::string> args, const fs::path &log) {
    run_request request;
    request.program = (tree_bin_dir(tree) / name).string();
    request.args = std::move(args);
    request.env = {{"ZOR_FAKE_LOG", log.string()}, {"ZOR_EXEC_PREFIX", std::nullopt}};
    request.cwd = scratch.path().string();
    return request;
  }
  // The first three arguments the tool should record. The ".." parts must stay as they are: the
  // wrapper joins its directories as text, and the test compares strings, not files.
  std::vector<std::string> plugin_pair(const std::string &tool) {
    return {(tree / "bin/bin/../../lib/zor/ulmatra/4.8.3/../../../../ulmatra/bin" / tool).string(), "--plugin",
            (tree_plugin_dir(tree) / "liblto_plugin.so").string()};
  }

  temp_dir scratch;
  // Must stay below scratch, which its initializer reads.
  fs::path tree = scratch / "tree";
};

// Uses zor-nm because zor-ar would put a dash before the first argument, and here everything must
// arrive unchanged.
TEST_F(WrapperRobustness, ThousandsOfArgumentsAndLongOnesPassExactly) {
  std::vector<std::string> args;
  for (int i = 0; i < 5000; ++i)
    args.push_back("member-" + std::to_string(i) + ".o");
  // Long ones, near the kernel's limit for one string (32 pages), and
  // bytes that a careless copy would mangle.
  args.push_back(std::string(120000, 'x'));
  args.push_back(std::string(65536, 'y') + " \t\"'\\$*");
  args.push_back("");
  args.push_back("\x01\x7f\xff");
  args.push_back("-");
  fs::path log = scratch / "log";
  run_result r = run(wrapper("zor-nm", args, log));
  ASSERT_EQ(r.status, 0) << describe_status(r.status) << r.err;
  auto rec = read_record(log);
  ASSERT_TRUE(rec);
  std::vector<std::string> expected = plugin_pair("nm");
  expected.insert(expected.end(), args.begin(), args.end());
  ASSERT_EQ(rec->argv.size(), expected.size());
  // Compared as a bool, so that a mismatch doesn't print the huge vectors.
  EXPECT_TRUE(rec->argv == expected);
}

// A descriptor closed when the wrapper starts stays closed for the tool:
// the wrapper opens nothing that the tool would inherit in its place.
TEST_F(WrapperRobustness, ClosedStandardDescriptors) {
  // One digit for each of descriptors 0, 1 and 2, with 0 for closed: closing only 1 gives "101".
  struct closed_case {
    std::vector<int> closed;
    std::string fds;
  };
  const std::vector<closed_case> cases = {
      {{0}, "011"}, {{1}, "101"}, {{2}, "110"}, {{0, 1, 2}, "000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("fds seen by the tool: " + c.fds);
    fs::path log = scratch / ("log-" + c.fds);
    run_request request = wrapper("zor-ar", {"t", "lib.a"}, log);
    request.closed_fds = c.closed;
    request.env.push_back({"ZOR_FAKE_EXIT", "5"});
    run_result r = run(request);
    EXPECT_EQ(r.status, 5 << 8) << describe_status(r.status);
    auto rec = read_record(log);
    ASSERT_TRUE(rec);
    std::vector<std::string> expected = plugin_pair("ar");
    expected.insert(expected.end(), {"-t", "lib.a"});
    EXPECT_EQ(rec->argv, expected);
    EXPECT_EQ(rec->fds, c.fds);
  }

  // Without standard error the messages are lost, the exit code is not.
  fs::remove(tree_plugin_dir(tree) / "liblto_plugin.so");
  // Comes after the loop, whose runs still need the plugin.
  run_request request = wrapper("zor-ar", {"t"}, scratch / "log-none");
  request.closed_fds = {2};
  EXPECT_EQ(run(request).status, 1 << 8);
}

// Every run has its own log, output files, argument and exit code, so a mix-up between runs shows.
// Run 105, for example, is zor-ar with exit code 5, and its tool must record "-arg-105".
TEST_F(WrapperRobustness, TwoHundredWrappersAtOnce) {
  constexpr int count = 200;
  const char *names[] = {"zor-ar", "zor-nm", "zor-ranlib"};
  struct started {
    pid_t pid;
    fs::path log, out, err;
  };
  std::vector<started> runs;
  for (int i = 0; i < count; ++i) {
    fs::path log = scratch / ("log-" + std::to_string(i));
    run_request request = wrapper(names[i % 3], {"arg-" + std::to_string(i)}, log);
    request.env.push_back({"ZOR_FAKE_EXIT", std::to_string(i % 100)});
    request.env.push_back({"ZOR_FAKE_OUTPUT", "out-" + std::to_string(i) + "\n"});
    fs::path out = scratch / ("out-" + std::to_string(i)), err = scratch / ("err-" + std::to_string(i));
    pid_t pid = start(request, out, err);
    ASSERT_GT(pid, 0);
    runs.push_back({pid, log, out, err});
  }
  // Waiting begins only once all are started, so that the runs can overlap. Each run's files are
  // read after its wrapper has ended.
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    int status = -1;
    // A wait interrupted by a signal is repeated. On another error status stays -1, which matches
    // no expected value.
    while (waitpid(runs[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(status, (i % 100) << 8) << describe_status(status) << read_file(runs[i].err);
    EXPECT_EQ(read_file(runs[i].out), "out-" + std::to_string(i) + "\n");
    auto rec = read_record(runs[i].log);
    ASSERT_TRUE(rec);
    std::string tool = std::string(names[i % 3]).substr(4);
    std::string arg = "arg-" + std::to_string(i);
    std::vector<std::string> expected = plugin_pair(tool);
    // Only ar gets the dash before its first argument.
    expected.push_back(tool == "ar" ? "-" + arg : arg);
    EXPECT_EQ(rec->argv, expected);
  }
}

} // namespace
