// The signal message over a libc whose strsignal has no text for some
// signals and returns null for them, as the C library may. glibc has a
// text for every signal, so this program puts its own strsignal in front
// of libc's, and calls the wrapper's entry directly, in a child.
#include "harness.h"
#include "tests/support/child_process.h"
#include "wrapper/wrapper.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Knows SIGKILL only.
extern "C" char *strsignal(int number) noexcept {
  static char killed[] = "Killed, says this test's strsignal";
  return number == SIGKILL ? killed : nullptr;
}

namespace {

TEST(SignalMessage, SaysUnknownSignalWhenLibcHasNoText) {
  temp_dir scratch;
  fs::path root = scratch / "tree";
  make_tree(root, "", {.wrappers = false});
  // The entry takes the tree for a moved installation: its program would
  // lie in the tree's bin directory.
  std::string program = (tree_bin_dir(root) / "zor-ar").string();
  std::string tool = (tree_bin_dir(root) / "../../lib/zor/ulmatra/4.8.3/../../../../ulmatra/bin/ar").string();
  const struct {
    int number;
    std::string text;
  } cases[] = {
      {SIGTERM, "Unknown signal " + std::to_string(SIGTERM)},
      {SIGUSR1, "Unknown signal " + std::to_string(SIGUSR1)},
      {SIGKILL, "Killed, says this test's strsignal"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    child_outcome outcome = run_in_child([&] {
      setenv("ZOR_FAKE_SIGNAL", std::to_string(c.number).c_str(), 1);
      unsetenv("ZOR_EXEC_PREFIX");
      setenv("PATH", "/usr/bin:/bin", 1);
      char *argv[] = {program.data(), const_cast<char *>("t"), nullptr};
      std::exit(wrapper_main(2, argv));
    });
    EXPECT_TRUE(exited_with(outcome, 1)) << describe_status(outcome.status);
    EXPECT_EQ(outcome.err,
              tool + " terminated with signal " + std::to_string(c.number) + " [" + c.text + "]\n");
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
