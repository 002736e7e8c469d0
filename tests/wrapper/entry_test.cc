// The wrapper's entry called directly, in a child process each time (its
// search state is built once per process): the search state that the
// program's location gives, and runs with an empty argument vector, which
// only a direct call can make.
#include "harness.h"
#include "tree/search_paths.h"
#include "wrapper/wrapper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Joined below by plain concatenation (prefix + "lib/zor/"), so the value has to end in a slash.
// EmptyArgumentVector also deletes this directory and builds it anew, so it must hold nothing else
// of use.
const std::string prefix = ZOR_TEST_ENTRY_PREFIX;

struct search_state {
  std::string lib_dir, libexec_dir, tool_dir;
  std::vector<std::string> tool_prefixes, path_prefixes;
};

// Keeps the list's order, which the tests compare along with the contents.
std::vector<std::string> entries(const prefix_set &set) {
  std::vector<std::string> result;
  for (const prefix_node *node = set.head; node != nullptr; node = node->next)
    result.push_back(node->prefix);
  return result;
}

using env_changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// An empty optional unsets the variable, which is not the same as setting it to "": the PATH tests
// below tell the two apart.
void apply(const env_changes &env) {
  for (auto &[name, value] : env) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

// Runs `body` in a child with the environment changed and standard error
// going to `err_file`; returns the child's wait status.
template <typename Body> int in_child(const env_changes &env, const fs::path &err_file, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0)
      _exit(126);
    // Changed after the fork, so the test process keeps its own environment for the next case.
    apply(env);
    // _exit rather than return: the child is a copy of the test program and must not run its
    // remaining tests, exit handlers or buffered output a second time.
    _exit(body());
  }
  // Stays -1 if the wait fails, which no test takes for a clean exit.
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// The state as the child saw it, written line by line into a file.
search_state setup_in_child(const char *argv0, const env_changes &env) {
  // The child's globals are lost with it, so the state travels through a file in this directory,
  // read before the directory is removed on return.
  temp_dir scratch;
  fs::path out = scratch / "state";
  int status = in_child(env, scratch / "err", [&] {
    setup_search_paths(argv0);
    // The three directories come first, one line each and even when empty, so the reader finds
    // them by position. The list entries follow, each with a tag.
    std::string text = std::string(lib_dir) + "\n" + libexec_dir + "\n" + tool_dir + "\n";
    for (auto &e : entries(tool_prefixes))
      text += "tool " + e + "\n";
    for (auto &e : entries(path_prefixes))
      text += "path " + e + "\n";
    write_file(out, text);
    return 0;
  });
  EXPECT_EQ(status, 0) << describe_status(status);
  search_state state;
  std::string text = read_file(out);
  std::vector<std::string> lines;
  // Takes only lines that end in a newline.
  for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(text.substr(pos, end - pos));
  // Reached when the child failed before writing. The expectation above has recorded that already,
  // and an empty state keeps the indexing below in range.
  if (lines.size() < 3)
    return state;
  state.lib_dir = lines[0];
  state.libexec_dir = lines[1];
  state.tool_dir = lines[2];
  for (std::size_t i = 3; i < lines.size(); ++i) {
    // Both tags are five characters long with their space, so substr(5) strips either one.
    if (lines[i].rfind("tool ", 0) == 0)
      state.tool_prefixes.push_back(lines[i].substr(5));
    else
      state.path_prefixes.push_back(lines[i].substr(5));
  }
  return state;
}

// After ".../lib/zor/" the four ".." undo 4.8.3, ulmatra, zor and lib, which leads to the tree's
// root and then its "ulmatra/". The text is compared as it stands, with the ".." unresolved.
const std::string up_to_tools = "ulmatra/4.8.3/../../../../ulmatra/";

// A leading "@" in argv0 or in an environment value stands for the configured prefix. libexec_base
// leaves out "ulmatra/4.8.3/", which the loop adds.
struct setup_case {
  const char *name;
  const char *argv0;
  env_changes env;
  std::string lib_dir;
  std::string libexec_base;
};

// The exec prefix cases show that "zor/" is joined as text: "/new/lib/zor/" gives
// "/new/lib/zor/zor/", but "/new/lib/zor" gives "/new/lib/zor/", because its last component counts
// as the start of a file name. The library directory starts from the directory part, here
// "/new/lib/".
TEST(SetupSearchPaths, StateFollowsTheProgramLocation) {
  // None of these locations exists, so none has links to resolve.
  const std::vector<setup_case> cases = {
      {"configured location", "@bin/bin/zor-ar", {{"ZOR_EXEC_PREFIX", std::nullopt}},
       prefix + "lib/zor/", prefix + "bin/bin/zor/"},
      {"empty argument vector", nullptr, {{"ZOR_EXEC_PREFIX", std::nullopt}},
       prefix + "lib/zor/", prefix + "bin/bin/zor/"},
      {"moved tree", "/opt/t/bin/bin/zor-ar", {{"ZOR_EXEC_PREFIX", std::nullopt}},
       "/opt/t/bin/bin/../../lib/zor/", "/opt/t/bin/bin/zor/"},
      {"moved one level", "/opt/bin/zor-ar", {{"ZOR_EXEC_PREFIX", std::nullopt}},
       "/opt/bin/../../lib/zor/", "/opt/bin/zor/"},
      {"exec prefix with slash wins over argv[0]", "/opt/t/bin/bin/zor-ar",
       {{"ZOR_EXEC_PREFIX", "/new/lib/zor/"}}, "/new/lib/zor/../../lib/zor/", "/new/lib/zor/zor/"},
      {"exec prefix glued to its last component", "/opt/t/bin/bin/zor-ar",
       {{"ZOR_EXEC_PREFIX", "/new/lib/zor"}}, "/new/lib/../../lib/zor/", "/new/lib/zor/"},
      {"exec prefix names the configured directory", "/opt/t/bin/bin/zor-ar",
       {{"ZOR_EXEC_PREFIX", "@bin/bin/"}}, prefix + "lib/zor/", prefix + "bin/bin/zor/"},
      {"exec prefix on an empty argument vector", nullptr, {{"ZOR_EXEC_PREFIX", "/opt/t/bin/bin/"}},
       "/opt/t/bin/bin/../../lib/zor/", "/opt/t/bin/bin/zor/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto fill = [](std::string text) {
      return text.rfind("@", 0) == 0 ? prefix + text.substr(1) : text;
    };
    // Held in a variable because the child gets a pointer into it. A null argv0 is passed on as
    // null below, not as this empty string.
    std::string argv0 = c.argv0 != nullptr ? fill(c.argv0) : "";
    env_changes env = c.env;
    for (auto &[n, v] : env)
      if (v)
        v = fill(*v);
    // Fixed, so that the path prefixes don't depend on the machine that runs the test.
    env.push_back({"PATH", "/usr/bin"});
    search_state s = setup_in_child(c.argv0 != nullptr ? argv0.c_str() : nullptr, env);
    EXPECT_EQ(s.lib_dir, c.lib_dir);
    std::string libexec = c.libexec_base + "ulmatra/4.8.3/";
    EXPECT_EQ(s.libexec_dir, libexec);
    EXPECT_EQ(s.tool_dir, c.lib_dir + up_to_tools);
    // Order counts: the target's own bin directory comes before the libexec directory.
    EXPECT_EQ(s.tool_prefixes, (std::vector<std::string>{c.lib_dir + up_to_tools + "bin/", libexec}));
    EXPECT_EQ(s.path_prefixes, std::vector<std::string>{"/usr/bin/"});
  }
}

TEST(SetupSearchPaths, PathAndSeparatorsInDirectories) {
  search_state unset = setup_in_child("/opt/t/bin/bin/zor-ar", {{"PATH", std::nullopt}});
  EXPECT_TRUE(unset.path_prefixes.empty());

  // An empty element means the current directory, as in a shell, and keeps its place between the
  // others.
  search_state empty_elements = setup_in_child("/opt/t/bin/bin/zor-ar", {{"PATH", "/usr/bin::/bin"}});
  EXPECT_EQ(empty_elements.path_prefixes, (std::vector<std::string>{"/usr/bin/", "./", "/bin/"}));

  // A ":" in a relocated directory cuts it into two entries each.
  search_state colon = setup_in_child("/opt/a:b/bin/bin/zor-ar", {{"PATH", ""}});
  // "/opt/a:b/bin/bin/" is cut at the colon into "/opt/a/" and a relative rest that begins with
  // "b/". It happens once for the library side and once for the libexec side, hence four entries.
  EXPECT_EQ(colon.tool_prefixes,
            (std::vector<std::string>{"/opt/a/", "b/bin/bin/../../lib/zor/" + up_to_tools + "bin/",
                                      "/opt/a/", "b/bin/bin/zor/ulmatra/4.8.3/"}));
  // A PATH set to "" is one empty element and gives "./", while an unset PATH gives no entry.
  EXPECT_EQ(colon.path_prefixes, std::vector<std::string>{"./"});
}

// An empty argument vector: the configured tree is used, and the messages
// name the wrapper by its own name.
class EmptyArgumentVector : public ::testing::Test {
protected:
  void SetUp() override {
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
    // Needed though it stays empty: the tool is reached through
    // lib/zor/ulmatra/4.8.3/../../../../, and the system resolves ".." only through directories
    // that exist.
    fs::create_directories(tree_lib_dir(prefix));
    fs::create_directories(tree_plugin_dir(prefix));
    fs::create_directories(tree_tool_dir(prefix));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
  }

  // Calls the entry with argc 0; returns its exit code, or -1.
  int call_entry() {
    int status = in_child(env, scratch / "err", [] {
      // The terminating null is the whole vector, so argv[0] is null.
      char *argv[] = {nullptr};
      return wrapper_main(0, argv);
    });
    err = read_file(scratch / "err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Declared before env, whose initializer uses it to name the log.
  temp_dir scratch;
  // With PATH unset, no program of the host can stand in for a missing tool. Exit code 7 differs
  // from the 1 that the wrapper's own errors give, so it shows that the tool ran and its code was
  // passed on.
  env_changes env{{"ZOR_EXEC_PREFIX", std::nullopt},
                  {"PATH", std::nullopt},
                  {"ZOR_FAKE_LOG", (scratch / "log").string()},
                  {"ZOR_FAKE_EXIT", "7"}};
  std::string err;
};

TEST_F(EmptyArgumentVector, PluginMissing) {
  // The tool is in place, so only the plugin can be at fault. The absent log then shows that the
  // tool was not started.
  copy_program(fake_tool(), tree_tool_dir(prefix) / "ar");
  EXPECT_EQ(call_entry(), 1);
  EXPECT_EQ(err, "zor-ar: Cannot find plugin 'liblto_plugin.so'\n");
  EXPECT_FALSE(fs::exists(scratch / "log"));
}

TEST_F(EmptyArgumentVector, ToolMissing) {
  write_file(tree_plugin_dir(prefix) / "liblto_plugin.so", "");
  EXPECT_EQ(call_entry(), 1);
  EXPECT_EQ(err, "zor-ar: Cannot find binary 'ulmatra-ar'\n");
}

TEST_F(EmptyArgumentVector, ToolGetsOnlyThePluginPair) {
  write_file(tree_plugin_dir(prefix) / "liblto_plugin.so", "");
  copy_program(fake_tool(), tree_tool_dir(prefix) / "ar");
  EXPECT_EQ(call_entry(), 7);
  EXPECT_EQ(err, "");
  auto record = read_record(scratch / "log");
  ASSERT_TRUE(record);
  // Slot 0 is the tool's path just as the search put it together, ".." included.
  EXPECT_EQ(record->argv, (std::vector<std::string>{
                              prefix + "lib/zor/" + up_to_tools + "bin/ar", "--plugin",
                              prefix + "bin/bin/zor/ulmatra/4.8.3/liblto_plugin.so"}));
}

} // namespace
