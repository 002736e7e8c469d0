// The wrapper programs from outside: installation trees laid out with a
// fake tool that records the argument vector it was given, run from the
// configured place, moved, through links, along PATH and with
// ZOR_EXEC_PREFIX; missing pieces; the argument rules; exit codes and
// deaths by signal.
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const fs::path configured = ZOR_TEST_CONFIGURED_PREFIX;
const fs::path wrapper_dir = ZOR_TEST_WRAPPER_DIR;

// Text of a tree's directories as the wrapper spells them.
std::string text(const fs::path &p) { return p.string(); }
std::string with_slash(const fs::path &p) {
  std::string s = p.string();
  return s.back() == '/' ? s : s + "/";
}

// The tool and plugin paths that a wrapper in `root` finds: spelled from
// the configured directories, or from the relocated ones.
std::string configured_tool(const std::string &tool) {
  return with_slash(configured) + "lib/zor/ulmatra/4.8.3/../../../../ulmatra/bin/" + tool;
}
std::string configured_plugin() {
  return with_slash(configured) + "bin/bin/zor/ulmatra/4.8.3/liblto_plugin.so";
}
std::string moved_tool(const fs::path &root, const std::string &tool) {
  return text(root) + "/bin/bin/../../lib/zor/ulmatra/4.8.3/../../../../ulmatra/bin/" + tool;
}
std::string moved_plugin(const fs::path &root) {
  return text(root) + "/bin/bin/zor/ulmatra/4.8.3/liblto_plugin.so";
}

class WrapperPrograms : public ::testing::Test {
protected:
  void SetUp() override {
    std::error_code ignored;
    fs::remove_all(configured, ignored);
    make_tree(configured, wrapper_dir);
    make_tree(moved, wrapper_dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(configured, ignored);
  }

  // A run of the named wrapper of `root`, the fake tool recording to log.
  run_request wrapper(const fs::path &root, const std::string &name, std::vector<std::string> args = {}) {
    run_request request;
    request.program = text(tree_bin_dir(root) / name);
    request.args = std::move(args);
    request.env = {{"ZOR_FAKE_LOG", text(log)}, {"ZOR_EXEC_PREFIX", std::nullopt}, {"PATH", "/usr/bin:/bin"}};
    request.cwd = text(scratch.path());
    return request;
  }
  void set_env(run_request &request, const std::string &name, std::optional<std::string> value) {
    for (auto &[n, v] : request.env)
      if (n == name) {
        v = std::move(value);
        return;
      }
    request.env.push_back({name, std::move(value)});
  }
  std::optional<tool_record> record() { return read_record(log); }

  temp_dir scratch;
  fs::path moved = scratch / "moved";
  fs::path log = scratch / "log";
};

TEST_F(WrapperPrograms, FindsPluginAndToolWhereverTheTreeIs) {
  fs::path links = scratch / "links";
  fs::create_directories(links);
  fs::create_symlink(tree_bin_dir(moved) / "zor-ar", links / "zor-ar");
  fs::create_symlink(tree_bin_dir(moved) / "zor-nm", links / "nm-alias");

  struct location_case {
    const char *name;
    run_request request;
    std::string tool, plugin;
  };
  std::vector<location_case> cases;
  cases.push_back({"configured place", wrapper(configured, "zor-ar", {"t"}), configured_tool("ar"),
                   configured_plugin()});
  cases.push_back({"moved tree", wrapper(moved, "zor-ar", {"t"}), moved_tool(moved, "ar"), moved_plugin(moved)});
  {
    run_request s = wrapper(moved, "zor-ar", {"t"});
    s.program = text(links / "zor-ar");
    cases.push_back({"link into the moved tree", s, moved_tool(moved, "ar"), moved_plugin(moved)});
  }
  {
    run_request s = wrapper(moved, "zor-nm", {"t"});
    s.program = text(links / "nm-alias");
    cases.push_back({"link of another name", s, moved_tool(moved, "nm"), moved_plugin(moved)});
  }
  {
    run_request s = wrapper(moved, "zor-ar", {"t"});
    s.argv0 = "zor-ar";
    set_env(s, "PATH", text(scratch / "nowhere") + ":" + text(tree_bin_dir(moved)) + ":/usr/bin:/bin");
    cases.push_back({"bare name along PATH", s, moved_tool(moved, "ar"), moved_plugin(moved)});
  }
  {
    run_request s = wrapper(configured, "zor-ar", {"t"});
    set_env(s, "ZOR_EXEC_PREFIX", text(tree_bin_dir(moved)) + "/");
    cases.push_back({"exec prefix with a final slash", s, moved_tool(moved, "ar"), moved_plugin(moved)});
  }
  {
    // Glued: the location is .../bin/bin/binzor-ar, in .../bin/bin/.
    run_request s = wrapper(configured, "zor-ar", {"t"});
    set_env(s, "ZOR_EXEC_PREFIX", text(tree_bin_dir(moved)) + "/bin");
    cases.push_back({"exec prefix without a final slash", s, moved_tool(moved, "ar"), moved_plugin(moved)});
  }
  {
    run_request s = wrapper(configured, "zor-ranlib", {"t"});
    set_env(s, "ZOR_EXEC_PREFIX", "");
    set_env(s, "PATH", text(tree_bin_dir(moved)));
    cases.push_back({"empty exec prefix: own name along PATH", s, moved_tool(moved, "ranlib"),
                     moved_plugin(moved)});
  }

  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    run_result r = run(c.request);
    EXPECT_EQ(r.status, 0) << describe_status(r.status);
    EXPECT_EQ(r.err, "");
    auto rec = record();
    ASSERT_TRUE(rec) << r.err;
    EXPECT_EQ(rec->argv, (std::vector<std::string>{c.tool, "--plugin", c.plugin, c.tool.ends_with("/ar") ? "-t" : "t"}));
  }
}

TEST_F(WrapperPrograms, MissingPiecesAreReportedBeforeAnythingRuns) {
  fs::path path_dir = scratch / "path-bin";
  copy_program(fake_tool(), path_dir / "ulmatra-ar");
  std::string path_tool = text(path_dir / "ulmatra-ar");

  struct missing_case {
    const char *name;
    void (*damage)(const fs::path &root);
    std::optional<std::string> path;
    std::string tool;     // found tool, or empty when none is run
    std::string message;  // the wrapper's message, with @ for argv[0]
  };
  const std::vector<missing_case> cases = {
      {"no plugin", [](const fs::path &r) { fs::remove(tree_plugin_dir(r) / "liblto_plugin.so"); },
       "/usr/bin", "", "@: Cannot find plugin 'liblto_plugin.so'\n"},
      {"plugin is a directory",
       [](const fs::path &r) {
         fs::remove(tree_plugin_dir(r) / "liblto_plugin.so");
         fs::create_directory(tree_plugin_dir(r) / "liblto_plugin.so");
       },
       "/usr/bin", "", "@: Cannot find plugin 'liblto_plugin.so'\n"},
      {"plugin readable, not executable",
       [](const fs::path &r) { fs::permissions(tree_plugin_dir(r) / "liblto_plugin.so", fs::perms(0444)); },
       "/usr/bin", "tree", ""},
      {"no tool, none along PATH", [](const fs::path &r) { fs::remove(tree_tool_dir(r) / "ar"); },
       "/usr/bin:/bin", "", "@: Cannot find binary 'ulmatra-ar'\n"},
      {"no tool, PATH unset", [](const fs::path &r) { fs::remove(tree_tool_dir(r) / "ar"); }, std::nullopt,
       "", "@: Cannot find binary 'ulmatra-ar'\n"},
      {"no tool in the tree, target-prefixed one along PATH",
       [](const fs::path &r) { fs::remove(tree_tool_dir(r) / "ar"); }, "", "path", ""},
      {"tool is a directory",
       [](const fs::path &r) {
         fs::remove(tree_tool_dir(r) / "ar");
         fs::create_directory(tree_tool_dir(r) / "ar");
       },
       "", "path", ""},
      {"tool not executable",
       [](const fs::path &r) { fs::permissions(tree_tool_dir(r) / "ar", fs::perms(0644)); }, "", "path", ""},
      {"the target's library directory missing",
       [](const fs::path &r) { fs::remove_all(r / "lib"); }, "/usr/bin", "",
       "@: Cannot find binary 'ulmatra-ar'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = scratch / "damaged";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::remove(log, ignored);
    make_tree(root, wrapper_dir);
    c.damage(root);
    run_request request = wrapper(root, "zor-ar", {"t"});
    request.argv0 = "./bin/bin/zor-ar";
    request.cwd = text(root);
    if (c.path && c.path->empty())
      set_env(request, "PATH", text(path_dir) + ":/usr/bin");
    else
      set_env(request, "PATH", c.path);
    run_result r = run(request);
    std::string message = c.message;
    if (auto at = message.find('@'); at != std::string::npos)
      message.replace(at, 1, "./bin/bin/zor-ar");
    EXPECT_EQ(r.err, message);
    auto rec = record();
    if (c.tool.empty()) {
      EXPECT_EQ(r.status, 1 << 8) << describe_status(r.status);
      EXPECT_FALSE(rec) << "the tool ran";
      continue;
    }
    EXPECT_EQ(r.status, 0) << describe_status(r.status);
    ASSERT_TRUE(rec);
    // The relative argv[0] was made absolute when its links were resolved.
    std::string tool = c.tool == "path" ? path_tool : moved_tool(root, "ar");
    EXPECT_EQ(rec->argv[0], tool);
  }
}

TEST_F(WrapperPrograms, MissingToolIsNamedByTheWrappersTool) {
  for (const char *tool : {"nm", "ranlib"}) {
    SCOPED_TRACE(tool);
    fs::remove(tree_tool_dir(moved) / tool);
    run_request request = wrapper(moved, std::string("zor-") + tool);
    run_result r = run(request);
    EXPECT_EQ(r.status, 1 << 8);
    EXPECT_EQ(r.err, request.program + ": Cannot find binary 'ulmatra-" + tool + "'\n");
  }
}

TEST_F(WrapperPrograms, UserArgumentsFollowThePluginPair) {
  struct args_case {
    const char *wrapper;
    std::vector<std::string> given, passed;
  };
  const std::vector<args_case> cases = {
      {"zor-ar", {"rcs", "lib.a", "x.o"}, {"-rcs", "lib.a", "x.o"}},
      {"zor-ar", {"--help"}, {"--help"}},
      {"zor-ar", {"-t", "lib.a"}, {"-t", "lib.a"}},
      {"zor-ar", {""}, {"-"}},
      {"zor-ar", {"t", "rcs"}, {"-t", "rcs"}},
      {"zor-ar", {}, {}},
      // Response files, which the tool reads itself.
      {"zor-ar", {"@lib.a.params"}, {"@lib.a.params"}},
      {"zor-ar", {"@", "x.o"}, {"@", "x.o"}},
      {"zor-ar", {"t", "@more"}, {"-t", "@more"}},
      {"zor-nm", {"@args"}, {"@args"}},
      {"zor-nm", {"rcs", "lib.a"}, {"rcs", "lib.a"}},
      {"zor-nm", {""}, {""}},
      {"zor-ranlib", {"lib.a"}, {"lib.a"}},
      {"zor-ranlib", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.wrapper) + " with " + std::to_string(c.given.size()) + " arguments");
    fs::remove(log);
    run_result r = run(wrapper(moved, c.wrapper, c.given));
    EXPECT_EQ(r.status, 0) << describe_status(r.status) << r.err;
    auto rec = record();
    ASSERT_TRUE(rec);
    std::vector<std::string> expected = {moved_tool(moved, std::string(c.wrapper).substr(4)), "--plugin",
                                         moved_plugin(moved)};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    EXPECT_EQ(rec->argv, expected);
  }
}

// Also under a parent that leaves SIGCHLD ignored, which the wrapper
// inherits across exec: the status is the tool's own all the same.
TEST_F(WrapperPrograms, EndsWithTheToolsExitStatusAndShowsItsOutput) {
  for (bool sigchld_ignored : {false, true})
    for (int code : {0, 1, 3, 254, 255}) {
      SCOPED_TRACE(std::to_string(code) + (sigchld_ignored ? ", SIGCHLD ignored" : ""));
      run_request request = wrapper(moved, "zor-nm", {"x.o"});
      request.env.push_back({"ZOR_FAKE_EXIT", std::to_string(code)});
      request.env.push_back({"ZOR_FAKE_OUTPUT", "00000000 T fw_add\n"});
      request.sigchld_ignored = sigchld_ignored;
      run_result r = run(request);
      EXPECT_EQ(r.status, code << 8) << describe_status(r.status);
      EXPECT_EQ(r.out, "00000000 T fw_add\n");
      EXPECT_EQ(r.err, "");
    }
}

TEST_F(WrapperPrograms, ToolKilledBySignal) {
  struct signal_case {
    int number;
    rlim_t core_limit;
    bool core;
  };
  const std::vector<signal_case> cases = {
      {SIGKILL, RLIM_INFINITY, false},
      {SIGTERM, 0, false},
      {SIGSEGV, 0, false},
      {SIGABRT, RLIM_INFINITY, true},
      {SIGQUIT, RLIM_INFINITY, true},
  };
  bool core_unseen = false;
  for (const auto &c : cases) {
    SCOPED_TRACE(strsignal(c.number));
    fs::path cwd = scratch / ("cores-" + std::to_string(c.number));
    fs::create_directories(cwd);
    run_request request = wrapper(moved, "zor-ranlib", {"lib.a"});
    request.env.push_back({"ZOR_FAKE_SIGNAL", std::to_string(c.number)});
    request.core_limit = c.core_limit;
    request.cwd = text(cwd);
    // A sanitized fake tool would otherwise turn its own core dumps off.
    const char *asan = std::getenv("ASAN_OPTIONS");
    request.env.push_back({"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":disable_coredump=0"});
    if (c.core) {
      // Whether a core is written is the system's choice (core_pattern);
      // the tool run alone shows what to expect.
      run_request alone = request;
      alone.program = text(tree_tool_dir(moved) / "ranlib");
      alone.emulated = false;
      int direct = run(alone).status;
      if (!WCOREDUMP(direct)) {
        core_unseen = true;
        continue;
      }
    }
    run_result r = run(request);
    EXPECT_EQ(r.status, 1 << 8) << describe_status(r.status);
    EXPECT_EQ(r.err, moved_tool(moved, "ranlib") + " terminated with signal " + std::to_string(c.number) +
                         " [" + strsignal(c.number) + "]" + (c.core ? ", core dumped" : "") + "\n");
  }
  if (core_unseen)
    GTEST_SKIP() << "no core is written for a killed program in this system (see "
                    "/proc/sys/kernel/core_pattern), so the core cases were not checked";
}

// A tool that stops under its parent's trace is reported to the wrapper's
// wait as stopped: neither ended nor killed, so no exit status of its own
// and no signal message.
TEST_F(WrapperPrograms, ToolStoppedNotEnded) {
  run_request request = wrapper(moved, "zor-nm", {"x.o"});
  request.env.push_back({"ZOR_FAKE_STOP", "1"});
  request.env.push_back({"ZOR_FAKE_EXIT", "3"});
  run_result r = run(request);
  EXPECT_EQ(r.status, 1 << 8) << describe_status(r.status);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(record());
}

TEST_F(WrapperPrograms, ToolThatCannotBeExecuted) {
  // Executable by its mode, but its interpreter does not exist.
  write_file(tree_tool_dir(moved) / "ar", "#!/nonexistent/interpreter\n", fs::perms(0755));
  run_result r = run(wrapper(moved, "zor-ar", {"t"}));
  std::string tool = moved_tool(moved, "ar");
  EXPECT_EQ(r.status, 255 << 8) << describe_status(r.status);
  EXPECT_EQ(r.err, "zor-ar: error trying to exec '" + tool + "': execvp: " + std::strerror(ENOENT) + "\n");
}

// The tool cannot even be started: no process may be created (the limit
// binds only a user other than root). The process layer retries, then
// gives up with its text.
TEST_F(WrapperPrograms, ChildThatCannotBeCreated) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the wrapper as another user under a process limit";
  // A user of its own, so that no other process counts against the limit:
  // one fixed number would be shared by every build testing at once on
  // this machine. No two live processes share the test's process id.
  const uid_t user = 1000000 + static_cast<uid_t>(getpid());
  fs::permissions(scratch.path(), fs::perms(0755));
  run_request request = wrapper(moved, "zor-ar", {"t"});
  request.user = user;
  // The emulator runs a helper thread of its own, which counts too.
  request.process_limit = emulator().empty() ? 1 : 2;
  // The sanitizer's leak check at exit needs a thread; there is none to be had.
  const char *asan = std::getenv("ASAN_OPTIONS");
  request.env.push_back({"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"});
  run_result r = run(request);
  ASSERT_NE(r.status, 125 << 8) << "could not switch to user " << user;
  EXPECT_EQ(r.status, 1 << 8) << describe_status(r.status) << r.err;
  EXPECT_EQ(r.err, "Error running " + moved_tool(moved, "ar") + ": vfork\n");
  EXPECT_FALSE(record());
}

} // namespace
