// The installation prefix as the build passes it on: this source tree
// configured into scratch builds of the wrappers alone, with a prefix that
// has spaces in it, and with ones that the build refuses: a ";", which
// CMake would cut into a list, and a '"' or a "\", which would end or
// escape the C string that the prefix is compiled into.
#include "harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// Configures a build of the wrappers alone in `dir` for `prefix`, given
// as a cache entry of `type` (none: as a user types it).
run_result configure(const fs::path &dir, const std::string &prefix, const std::string &type = "") {
  run_request request;
  request.program = ZOR_TEST_CMAKE;
  request.emulated = false;
  request.args = {"-S", ZOR_TEST_SOURCE_DIR, "-B", dir.string(), "-G", ZOR_TEST_GENERATOR,
                  "-DCMAKE_C_COMPILER=" ZOR_TEST_C_COMPILER,
                  "-DCMAKE_CXX_COMPILER=" ZOR_TEST_CXX_COMPILER, "-DZOR_TESTS=OFF",
                  "-DZOR_TARGET_OBJECTS=OFF",
                  "-DCMAKE_INSTALL_PREFIX" + (type.empty() ? "" : ":" + type) + "=" + prefix};
  return run(request);
}

run_result cmake(std::vector<std::string> args) {
  run_request request;
  request.program = ZOR_TEST_CMAKE;
  request.emulated = false;
  request.args = std::move(args);
  return run(request);
}

// CMake breaks its messages into indented lines.
std::string one_line(const std::string &text) {
  std::string line;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  return line;
}

// CMake itself turns a "\" in an untyped prefix into "/", so that one
// comes as a STRING, as a cache script may give it.
TEST(InstallPrefix, RefusedCharactersStopTheConfiguration) {
  // CMake makes each piece of a prefix with a ";" absolute on its own, so
  // that one is not shown as it was given.
  const struct {
    const char *name, *type, *message;
    bool shown_whole;
  } cases[] = {
      {"a;b", "", "CMAKE_INSTALL_PREFIX must not contain \";\", which CMake takes for a list separator", false},
      {"a\"b", "", "CMAKE_INSTALL_PREFIX must not contain '\"' or '\\', which would end or escape the C string", true},
      {"a\\b", "STRING", "CMAKE_INSTALL_PREFIX must not contain '\"' or '\\', which would end or escape the C string", true},
      {"a\nb", "", "CMAKE_INSTALL_PREFIX must not contain a control character (code 10), which the build files", false},
      {"a\tb", "", "CMAKE_INSTALL_PREFIX must not contain a control character (code 9), which the build files", false},
      {"a\x7f" "b", "", "CMAKE_INSTALL_PREFIX must not contain a control character (code 127), which the build", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir scratch;
    std::string prefix = (scratch / c.name).string();
    run_result r = configure(scratch / "build", prefix, c.type);
    EXPECT_FALSE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << describe_status(r.status);
    std::string err = one_line(r.err);
    EXPECT_NE(err.find(c.message), std::string::npos) << r.err;
    if (c.shown_whole)
      EXPECT_NE(err.find("\"" + prefix + "\""), std::string::npos) << "the prefix is shown\n" << r.err;
    for (const char *generated : {"Makefile", "build.ninja"})
      EXPECT_FALSE(fs::exists(scratch / "build" / generated)) << generated;
  }
}

// Installed and run from its configured directory, the wrapper finds the
// plugin and the tool through the directories compiled into it: spelled
// with the whole prefix, not relocated.
TEST(InstallPrefix, WithSpacesIsCompiledInWhole) {
  temp_dir scratch;
  fs::path build = scratch / "build";
  fs::path prefix = scratch / "dir with spaces/zor tree";
  run_result r = configure(build, prefix.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = cmake({"--build", build.string(), "--parallel", "4"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = cmake({"--install", build.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  make_tree(prefix, "", {.wrappers = false});

  run_request request;
  request.program = (tree_bin_dir(prefix) / "zor-nm").string();
  request.emulated = false;
  request.args = {"x.o"};
  request.env = {{"ZOR_FAKE_LOG", (scratch / "log").string()},
                 {"ZOR_EXEC_PREFIX", std::nullopt},
                 {"PATH", "/usr/bin:/bin"}};
  r = run(request);
  ASSERT_EQ(r.status, 0) << describe_status(r.status) << r.err;
  std::optional<tool_record> record = read_record(scratch / "log");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->argv,
            (std::vector<std::string>{
                prefix.string() + "/lib/zor/ulmatra/4.8.3/../../../../ulmatra/bin/nm", "--plugin",
                prefix.string() + "/bin/bin/zor/ulmatra/4.8.3/liblto_plugin.so", "x.o"}));
}

}  // namespace
