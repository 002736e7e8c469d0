// zor-cc from outside: installation trees laid out with the fake tool as
// the tree's clang and linkers, which records what zor-cc gives it; the
// tree found wherever it is and however zor-cc is started; the options
// zor-cc puts ahead of the user's for compiles, links and questions;
// sources on a link's command line compiled first; missing parts.
#include "tests/wrapper/harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

const fs::path driver_dir = ZOR_TEST_DRIVER_DIR;

std::string text(const fs::path &p) { return p.string(); }

struct tree_layout {
  bool clang = true;
  bool ld = true;
  bool lld = true;
  bool plugin = true;
};

// A tree with zor-cc, the fake tool as clang, ld and ld.lld, and a
// plugin file. Its root is canonical, as zor-cc spells the paths it gives.
void make_driver_tree(const fs::path &root, const tree_layout &layout = {}) {
  make_tree(root, driver_dir, {.wrappers = false, .plugin = layout.plugin, .tools = false});
  copy_program(driver_dir / "zor-cc", tree_bin_dir(root) / "zor-cc");
  if (layout.clang)
    copy_program(fake_tool(), tree_tool_dir(root) / "clang");
  if (layout.ld)
    copy_program(fake_tool(), tree_tool_dir(root) / "ld");
  if (layout.lld)
    copy_program(fake_tool(), tree_tool_dir(root) / "ld.lld");
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DriverPrograms : public ::testing::Test {
protected:
  void SetUp() override { make_driver_tree(root); }

  run_request zor_cc(std::vector<std::string> args, const fs::path &tree) {
    run_request request;
    request.program = text(tree_bin_dir(tree) / "zor-cc");
    request.args = std::move(args);
    request.env = {{"ZOR_FAKE_LOG", text(log)},
                   {"ZOR_FAKE_APPEND", "1"},
                   {"ZOR_EXEC_PREFIX", std::nullopt},
                   {"PATH", "/usr/bin:/bin"}};
    request.cwd = text(scratch.path());
    return request;
  }
  run_request zor_cc(std::vector<std::string> args) { return zor_cc(std::move(args), root); }
  static void set_env(run_request &request, const std::string &name, std::optional<std::string> value) {
    for (auto &[n, v] : request.env)
      if (n == name) {
        v = std::move(value);
        return;
      }
    request.env.push_back({name, std::move(value)});
  }

  // The runs of the fake tool that one zor-cc made.
  std::vector<tool_record> runs(const run_request &request, int expected_status = 0) {
    std::error_code ignored;
    fs::remove(log, ignored);
    run_result r = run(request);
    EXPECT_EQ(r.status, expected_status << 8) << describe_status(r.status) << "\n" << r.err;
    last_err = r.err;
    last_out = r.out;
    return read_records(log);
  }

  std::string clang() const { return text(tree_tool_dir(root) / "clang"); }

  // What zor-cc puts ahead of the user's options.
  std::vector<std::string> compile_options(bool hard_float = false) const {
    return joined({clang(), "--target=mipsel-unknown-elf", "-march=mips32r2", "-mabi=32", "-EL",
                   "-mno-abicalls", "-fno-pic", "-G0"},
                  joined(float_options(hard_float),
                         {"--sysroot=" + text(root / "ulmatra"), "-isystem", text(root / "ulmatra/include")}));
  }
  std::vector<std::string> link_options(const std::string &linker, bool hard_float = false) const {
    return joined({clang(), "--target=mipsel-linux-gnu", "-march=mips32r2", "-mabi=32", "-EL",
                   "-mno-abicalls", "-fno-pic", "-G0"},
                  joined(float_options(hard_float),
                         {"--sysroot=" + text(root / "ulmatra"), "-static", "-nostdlib", "-Xlinker",
                          "--entry=_start", "--cuda-path=" + text(root / "ulmatra"),
                          "-L" + text(root / "ulmatra/lib"),
                          "--ld-path=" + text(tree_tool_dir(root) / linker)}));
  }
  static std::vector<std::string> float_options(bool hard_float) {
    return hard_float ? std::vector<std::string>{"-mhard-float", "-mfp32"}
                      : std::vector<std::string>{"-msoft-float"};
  }
  std::vector<std::string> plugin() const {
    return {"-Xlinker", "-plugin", "-Xlinker", text(tree_plugin_dir(root) / "liblto_plugin.so")};
  }

  temp_dir scratch{"zor-driver-test"};
  fs::path root = scratch / "tree";
  fs::path log = scratch / "log";
  std::string last_err, last_out;
};

TEST_F(DriverPrograms, CompilesForTheCoreWithTheUsersOptionsLast) {
  struct compile_case {
    std::vector<std::string> args;
    bool hard_float;
  };
  const std::vector<compile_case> cases = {
      {{"-c", "x.c", "-o", "x.o"}, false},
      {{"-O2", "-flto", "-c", "x.c"}, false},
      {{"-mhard-float", "-c", "x.c"}, true},
      {{"-mmicromips", "-S", "x.c"}, false},
      {{"-E", "-dM", "-"}, false},
      // A question is answered for the core too.
      {{"-print-prog-name=ld"}, false},
      {{"-dumpmachine"}, false},
      {{}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto records = runs(zor_cc(c.args));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, joined(compile_options(c.hard_float), c.args));
    EXPECT_EQ(last_err, "");
  }
}

// -print-core-options prints what a compile puts ahead of the user's
// options, one a line, for the float ABI of the rest of the command line,
// and runs nothing.
TEST_F(DriverPrograms, PrintsTheCoreOptionsOfACompile) {
  struct print_case {
    std::vector<std::string> args;
    bool hard_float;
  };
  const std::vector<print_case> cases = {
      {{"-print-core-options"}, false},
      {{"-mhard-float", "-print-core-options"}, true},
      {{"-print-core-options", "-mfloat-abi=hard"}, true},
      {{"-mhard-float", "-msoft-float", "-mmicromips", "-print-core-options", "-c", "x.c"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto records = runs(zor_cc(c.args));
    EXPECT_TRUE(records.empty());
    auto expected = compile_options(c.hard_float);
    expected.erase(expected.begin());
    std::string lines;
    for (const auto &word : expected)
      lines += word + "\n";
    EXPECT_EQ(last_out, lines);
    EXPECT_EQ(last_err, "");
  }
}

TEST_F(DriverPrograms, LinksAStaticImageThroughTheTreesLinkerAndPlugin) {
  const std::string soft = "-plugin-opt=-mattr=+noabicalls,+soft-float";
  const std::string core = "-plugin-opt=mcpu=mips32r2";
  struct link_case {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // after zor-cc's own options
    std::string linker;
    bool hard_float;
  };
  const std::vector<link_case> cases = {
      {{"-o", "fw.elf", "main.o", "libfw.a"},
       joined(plugin(), {"-Xlinker", core, "-Xlinker", soft, "-o", "fw.elf", "main.o", "libfw.a"}), "ld",
       false},
      // With -flto on the link, clang passes the plugin and the core itself.
      {{"-flto", "-O2", "main.o"}, {"-Xlinker", soft, "-flto", "-O2", "main.o"}, "ld", false},
      {{"-flto", "-fno-lto", "main.o"},
       joined(plugin(), {"-Xlinker", core, "-Xlinker", soft, "-flto", "-fno-lto", "main.o"}), "ld", false},
      // ld.lld reads bitcode itself.
      {{"-fuse-ld=lld", "main.o"}, {"-Xlinker", core, "-Xlinker", soft, "-fuse-ld=lld", "main.o"}, "ld.lld",
       false},
      {{"-mhard-float", "main.o"},
       joined(plugin(), {"-Xlinker", core, "-Xlinker", "-plugin-opt=-mattr=+noabicalls", "-mhard-float",
                         "main.o"}),
       "ld", true},
      {{"-mmicromips", "-flto=thin", "main.o"},
       {"-Xlinker", "-plugin-opt=-mattr=+noabicalls,+soft-float,+micromips", "-mmicromips", "-flto=thin",
        "main.o"},
       "ld", false},
      // A command whose only input is a linker option links.
      {{"-Wl,--version"}, joined(plugin(), {"-Xlinker", core, "-Xlinker", soft, "-Wl,--version"}), "ld",
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto records = runs(zor_cc(c.args));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, joined(link_options(c.linker, c.hard_float), c.expected));
  }
}

// A system root of the user's with a C library: its start file comes
// first and the library last, as a hosted target's compiler links them,
// unless the command says otherwise.
TEST_F(DriverPrograms, LinksTheCLibraryOfTheUsersSystemRoot) {
  fs::path with_usr = scratch / "libc root", with_lib = scratch / "other root", bare = scratch / "headers only";
  write_file(with_usr / "usr/lib/crt0.o", "start\n");
  write_file(with_usr / "usr/lib/libc.a", "library\n");
  write_file(with_lib / "lib/libc.a", "library\n");
  fs::create_directories(bare / "usr/include");
  const std::string soft = "-plugin-opt=-mattr=+noabicalls,+soft-float";
  const std::string start = text(with_usr / "usr/lib/crt0.o"), usr_lib = "-L" + text(with_usr / "usr/lib");
  auto before = joined(plugin(), {"-Xlinker", "-plugin-opt=mcpu=mips32r2", "-Xlinker", soft});
  struct library_case {
    std::vector<std::string> args, expected;
  };
  const std::vector<library_case> cases = {
      {{"--sysroot=" + text(with_usr), "x.o"},
       joined(before, {start, usr_lib, "--sysroot=" + text(with_usr), "x.o", "-lc"})},
      {{"--sysroot", text(with_usr), "x.o"}, joined(before, {start, usr_lib, "--sysroot", text(with_usr), "x.o", "-lc"})},
      {{"--sysroot=" + text(with_lib), "x.o"},
       joined(before, {"-L" + text(with_lib / "lib"), "--sysroot=" + text(with_lib), "x.o", "-lc"})},
      {{"--sysroot=" + text(bare), "x.o"}, joined(before, {"--sysroot=" + text(bare), "x.o"})},
      {{"--sysroot=" + text(with_usr), "-nostartfiles", "x.o"},
       joined(before, {usr_lib, "--sysroot=" + text(with_usr), "-nostartfiles", "x.o", "-lc"})},
      {{"--sysroot=" + text(with_usr), "-nodefaultlibs", "x.o"},
       joined(before, {start, "--sysroot=" + text(with_usr), "-nodefaultlibs", "x.o"})},
      {{"--sysroot=" + text(with_usr), "-nostdlib", "x.o"},
       joined(before, {"--sysroot=" + text(with_usr), "-nostdlib", "x.o"})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto records = runs(zor_cc(c.args));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, joined(link_options("ld"), c.expected));
  }
  // A compile takes only the headers.
  auto records = runs(zor_cc({"--sysroot=" + text(with_usr), "-c", "x.c"}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, joined(compile_options(), {"--sysroot=" + text(with_usr), "-c", "x.c"}));
}

// The options that decide what zor-cc adds are read inside response
// files too, which are passed on as they are.
TEST_F(DriverPrograms, ReadsResponseFilesAndPassesThemOn) {
  write_file(scratch / "link.rsp", "-mhard-float\n-flto=thin main.o 'lib fw.a'\n");
  std::string rsp = "@" + text(scratch / "link.rsp");
  auto records = runs(zor_cc({"-o", "fw.elf", rsp}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv,
            joined(link_options("ld", true), {"-Xlinker", "-plugin-opt=-mattr=+noabicalls", "-o", "fw.elf", rsp}));

  write_file(scratch / "compile.rsp", "-c x.c");
  records = runs(zor_cc({"@compile.rsp"}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, joined(compile_options(), {"@compile.rsp"}));
}

TEST_F(DriverPrograms, SourcesOfALinkAreCompiledForTheCoreFirst) {
  auto records = runs(zor_cc({"-O2", "-flto", "-Iinc", "-o", "fw.elf", "main.c", "-Wl,-Map=fw.map", "libfw.a",
                              "-x", "assembler-with-cpp", "start.txt", "-x", "none", "board.o", "-L", "lib",
                              "-lm", "-T", "fw.ld"}));
  ASSERT_EQ(records.size(), 3u);
  // Each source gets an object of its own, compiled with the user's
  // options but those of the link and the output.
  const auto &main_run = records[0].argv;
  const auto &start_run = records[1].argv;
  ASSERT_GE(main_run.size(), 2u);
  ASSERT_GE(start_run.size(), 2u);
  std::string main_object = main_run.back(), start_object = start_run.back();
  EXPECT_EQ(main_run, joined(compile_options(), {"-O2", "-flto", "-Iinc", "main.c", "-c", "-o", main_object}));
  EXPECT_EQ(start_run, joined(compile_options(), {"-O2", "-flto", "-Iinc", "-x", "assembler-with-cpp",
                                                  "start.txt", "-c", "-o", start_object}));
  EXPECT_NE(main_object, start_object);
  EXPECT_TRUE(main_object.ends_with(".o")) << main_object;
  // The link takes the objects in the sources' places.
  EXPECT_EQ(records[2].argv,
            joined(link_options("ld"), {"-Xlinker", "-plugin-opt=-mattr=+noabicalls,+soft-float", "-O2", "-flto",
                                        "-Iinc", "-o", "fw.elf", main_object, "-Wl,-Map=fw.map", "libfw.a",
                                        start_object, "board.o", "-L", "lib", "-lm", "-T", "fw.ld"}));
  // Made by zor-cc, removed by it.
  EXPECT_FALSE(fs::exists(main_object));
  EXPECT_FALSE(fs::exists(start_object));
}

TEST_F(DriverPrograms, AFailedCompileStopsTheLink) {
  run_request request = zor_cc({"-o", "fw.elf", "a.c", "b.c"});
  request.env.push_back({"ZOR_FAKE_EXIT", "1"});
  auto records = runs(request, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(fs::exists(records[0].argv.back()));
}

TEST_F(DriverPrograms, FindsTheTreeWhereverItIsAndHoweverItIsStarted) {
  fs::path links = scratch / "links";
  fs::create_directories(links);
  fs::create_symlink(tree_bin_dir(root) / "zor-cc", links / "mips-cc");
  fs::path configured = scratch / "configured";

  struct location_case {
    const char *name;
    run_request request;
  };
  std::vector<location_case> cases;
  cases.push_back({"in the tree", zor_cc({"-c", "x.c"})});
  {
    run_request r = zor_cc({"-c", "x.c"});
    r.program = text(links / "mips-cc");
    cases.push_back({"through a link", r});
  }
  {
    run_request r = zor_cc({"-c", "x.c"});
    r.argv0 = "zor-cc";
    set_env(r, "PATH", text(scratch / "nowhere") + ":" + text(tree_bin_dir(root)) + ":/usr/bin");
    cases.push_back({"bare name along PATH", r});
  }
  {
    // Started from another tree without a compiler, told where it is.
    make_driver_tree(configured, {.clang = false});
    run_request r = zor_cc({"-c", "x.c"}, configured);
    set_env(r, "ZOR_EXEC_PREFIX", text(tree_bin_dir(root)) + "/");
    cases.push_back({"ZOR_EXEC_PREFIX", r});
  }
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto records = runs(c.request);
    ASSERT_EQ(records.size(), 1u) << last_err;
    EXPECT_EQ(records[0].argv, joined(compile_options(), {"-c", "x.c"}));
  }
}

// With -no-canonical-prefixes the tree is where the program's name puts
// it, links unresolved and relative if the name is: as a build system
// that runs its tools through a folder of links to them needs it.
TEST_F(DriverPrograms, KeepsTheTreesPathsAsGivenWithNoCanonicalPrefixes) {
  fs::create_directories(scratch / "links");
  fs::create_symlink(root, scratch / "links/tree");
  const std::string through = "/bin/bin/../../lib/zor/ulmatra/4.8.3/../../../../ulmatra";
  struct kept_case {
    const char *name;
    std::string argv0, target;
  };
  const std::vector<kept_case> cases = {
      {"absolute", text(scratch / "links/tree/bin/bin/zor-cc"), text(scratch / "links/tree") + through},
      {"relative", "links/tree/bin/bin/zor-cc", "links/tree" + through},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    run_request request = zor_cc({"-no-canonical-prefixes", "-c", "x.c"});
    request.program = text(scratch / "links/tree/bin/bin/zor-cc");
    request.argv0 = c.argv0;
    auto records = runs(request);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> expected = compile_options();
    expected[0] = c.target + "/bin/clang";
    for (auto &word : expected) {
      if (word == "--sysroot=" + text(root / "ulmatra"))
        word = "--sysroot=" + c.target;
      if (word == text(root / "ulmatra/include"))
        word = c.target + "/include";
    }
    EXPECT_EQ(records[0].argv, joined(expected, {"-no-canonical-prefixes", "-c", "x.c"}));
  }
}

TEST_F(DriverPrograms, MissingPartsAreNamed) {
  struct missing_case {
    const char *name;
    tree_layout layout;
    std::vector<std::string> args;
    std::string message;  // with @ for argv[0]; empty when zor-cc runs clang
  };
  const std::vector<missing_case> cases = {
      {"no compiler", {.clang = false}, {"-c", "x.c"}, "@: Cannot find binary 'clang'\n"},
      {"no linker", {.ld = false}, {"x.o"}, "@: Cannot find binary 'ld'\n"},
      {"no ld.lld", {.lld = false}, {"-fuse-ld=lld", "x.o"}, "@: Cannot find binary 'ld.lld'\n"},
      {"no plugin", {.plugin = false}, {"x.o"}, "@: Cannot find plugin 'liblto_plugin.so'\n"},
      // What a command does not use it does not need.
      {"a compile without linker or plugin", {.ld = false, .lld = false, .plugin = false}, {"-c", "x.c"}, ""},
      {"ld.lld without a plugin", {.plugin = false}, {"-fuse-ld=lld", "x.o"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path damaged = scratch / "damaged";
    std::error_code ignored;
    fs::remove_all(damaged, ignored);
    make_driver_tree(damaged, c.layout);
    run_request request = zor_cc(c.args, damaged);
    auto records = runs(request, c.message.empty() ? 0 : 1);
    std::string message = c.message;
    if (auto at = message.find('@'); at != std::string::npos)
      message.replace(at, 1, request.program);
    EXPECT_EQ(last_err, message);
    EXPECT_EQ(records.size(), c.message.empty() ? 1u : 0u);
  }
}

TEST_F(DriverPrograms, ShowsItsCommandsAndNamesItself) {
  auto records = runs(zor_cc({"-v", "-c", "a b.c"}));
  ASSERT_EQ(records.size(), 1u);
  std::string shown;
  for (const auto &word : records[0].argv)
    shown += " \"" + word + "\"";
  EXPECT_EQ(last_err, shown + "\n");

  run_request version = zor_cc({"--version"});
  version.env.push_back({"ZOR_FAKE_OUTPUT", "clang version 14.0.6\n"});
  runs(version);
  // The compiler's own answer first: build systems read the first version
  // they see.
  EXPECT_EQ(last_out, "clang version 14.0.6\nzor-cc: the ulmatra 4.8.3 toolchain in " + text(root) + "\n");
}

TEST_F(DriverPrograms, EndsWithTheCompilersStatus) {
  for (int code : {0, 1, 3}) {
    run_request request = zor_cc({"-c", "x.c"});
    request.env.push_back({"ZOR_FAKE_EXIT", std::to_string(code)});
    runs(request, code);
  }
}

} // namespace
