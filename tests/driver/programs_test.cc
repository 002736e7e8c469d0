// zor-cc from outside: installation trees laid out with the fake tool as
// the tree's clang and linkers, which records what zor-cc gives it; the
// tree found wherever it is and however zor-cc is started; the options
// zor-cc puts ahead of the user's for compiles, links and questions;
// sources on a link's command line compiled first; missing parts.
#include "tests/wrapper/harness.h"

#include "driver/command_line.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const fs::path driver_dir = ZOR_TEST_DRIVER_DIR;

fs::path helper_program(const char *name) { return fs::path(ZOR_TEST_HELPERS_DIR) / name; }

std::string text(const fs::path &p) { return p.string(); }

// The words of a response file, read as zor-cc reads them.
std::vector<std::string> expand(const std::string &file) {
  std::string word = "@" + file;
  char *argv[] = {word.data(), nullptr};
  word_list words = expand_response_files(1, argv);
  std::vector<std::string> result(words.words, words.words + words.count);
  std::free(words.words);
  return result;
}

struct tree_layout {
  bool clang = true;
  bool ld = true;
  bool lld = true;
  bool plugin = true;
  bool lto_plugin = true;
  bool as = false;
};

// A tree with zor-cc, the fake tool as clang, ld and ld.lld, a plugin
// file, and clang's own for -flto links. Its root is canonical, as zor-cc spells the paths it gives.
void make_driver_tree(const fs::path &root, const tree_layout &layout = {}) {
  make_tree(root, driver_dir, {.wrappers = false, .plugin = layout.plugin, .tools = false});
  copy_program(driver_dir / "zor-cc", tree_bin_dir(root) / "zor-cc");
  if (layout.clang)
    copy_program(fake_tool(), tree_tool_dir(root) / "clang");
  if (layout.ld)
    copy_program(fake_tool(), tree_tool_dir(root) / "ld");
  if (layout.lld)
    copy_program(fake_tool(), tree_tool_dir(root) / "ld.lld");
  if (layout.as)
    copy_program(fake_tool(), tree_tool_dir(root) / "as");
  if (layout.lto_plugin)
    write_file(tree_tool_dir(root).parent_path() / "lib/LLVMgold.so", "plugin\n");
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
  // An optimising compile omits the frame pointer.
  std::vector<std::string> compile_options(bool hard_float = false, bool optimize = false) const {
    auto options = joined({clang(), "--target=mipsel-unknown-elf", "-march=mips32r2", "-mabi=32", "-EL",
                           "-mno-abicalls", "-fno-pic", "-G0"},
                          joined(float_options(hard_float),
                                 {"--sysroot=" + text(root / "ulmatra"), "-B" + text(root / "ulmatra/bin") + "/",
                                  "-isystem", text(root / "ulmatra/include")}));
    if (optimize)
      options.push_back("-fomit-frame-pointer");
    return options;
  }
  // The compiler runtime of a core variant, the link's last word.
  std::string runtime(const std::string &variant = "soft-float") const {
    return text(root / "ulmatra/lib" / variant / "libclang_rt.builtins.a");
  }
  std::vector<std::string> link_options(const std::string &linker, bool hard_float = false) const {
    return joined({clang(), "--target=mipsel-linux-gnu", "-march=mips32r2", "-mabi=32", "-EL",
                   "-mno-abicalls", "-fno-pic", "-G0"},
                  joined(float_options(hard_float),
                         {"--sysroot=" + text(root / "ulmatra"), "-B" + text(root / "ulmatra/bin") + "/", "-static",
                          "-nostdlib", "-Xlinker", "--entry=_start", "-Xlinker", "--undefined=main",
                          "--cuda-path=" + text(root / "ulmatra"),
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
    bool optimize = false;
  };
  const std::vector<compile_case> cases = {
      {{"-c", "x.c", "-o", "x.o"}, false},
      {{"-O2", "-flto", "-c", "x.c"}, false, true},
      // Any level but -O0 optimises; the user's own choice comes after.
      {{"-O", "-c", "x.c"}, false, true},
      {{"-Os", "-fno-omit-frame-pointer", "-c", "x.c"}, false, true},
      {{"-O2", "-O0", "-c", "x.c"}, false},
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
    EXPECT_EQ(records[0].argv, joined(compile_options(c.hard_float, c.optimize), c.args));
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
    std::vector<std::string> expected;  // after zor-cc's own options, before the runtime
    std::string linker;
    bool hard_float;
    std::string variant = "soft-float";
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
       "ld", true, "hard-float"},
      {{"-mmicromips", "-flto=thin", "main.o"},
       {"-Xlinker", "-plugin-opt=-mattr=+noabicalls,+soft-float,+micromips", "-mmicromips", "-flto=thin",
        "main.o"},
       "ld", false, "micromips-soft-float"},
      {{"-mmicromips", "-mhard-float", "main.o"},
       joined(plugin(), {"-Xlinker", core, "-Xlinker", "-plugin-opt=-mattr=+noabicalls,+micromips", "-mmicromips",
                         "-mhard-float", "main.o"}),
       "ld", true, "micromips-hard-float"},
      // A command whose only input is a linker option links.
      {{"-Wl,--version"}, joined(plugin(), {"-Xlinker", core, "-Xlinker", soft, "-Wl,--version"}), "ld",
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto records = runs(zor_cc(c.args));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, joined(link_options(c.linker, c.hard_float), joined(c.expected, {runtime(c.variant)})));
  }
  // A relocatable link makes an object, which must not ask for a main.
  auto records = runs(zor_cc({"-r", "-o", "all.o", "a.o", "b.o"}));
  ASSERT_EQ(records.size(), 1u);
  std::vector<std::string> relocatable = link_options("ld");
  auto main_option = std::find(relocatable.begin(), relocatable.end(), "--undefined=main");
  ASSERT_NE(main_option, relocatable.end());
  relocatable.erase(main_option - 1, main_option + 1);
  EXPECT_EQ(records[0].argv, joined(relocatable, joined(plugin(), {"-Xlinker", core, "-Xlinker", soft, "-r", "-o",
                                                                   "all.o", "a.o", "b.o"})));
}

// A system root of the user's with a C library: its start file comes
// first and the library last, as a hosted target's compiler links them,
// unless the command says otherwise.
TEST_F(DriverPrograms, LinksTheCLibraryOfTheUsersSystemRoot) {
  fs::path with_usr = scratch / "libc root", with_lib = scratch / "other root", bare = scratch / "headers only";
  write_file(with_usr / "usr/lib/crt0.o", "start\n");
  write_file(with_usr / "usr/lib/libc.a", "library\n");
  write_file(with_lib / "lib/libc.a", "library\n");
  // usr/lib before lib.
  write_file(with_usr / "lib/crt0.o", "other start\n");
  write_file(with_usr / "lib/libc.a", "other library\n");
  fs::create_directories(bare / "usr/include");
  const std::string soft = "-plugin-opt=-mattr=+noabicalls,+soft-float";
  const std::string start = text(with_usr / "usr/lib/crt0.o"), usr_lib = "-L" + text(with_usr / "usr/lib");
  auto before = joined(plugin(), {"-Xlinker", "-plugin-opt=mcpu=mips32r2", "-Xlinker", soft});
  struct library_case {
    std::vector<std::string> args, expected;
  };
  const std::vector<library_case> cases = {
      // The compiler runtime after the C library, whose code calls it too.
      {{"--sysroot=" + text(with_usr), "x.o"},
       joined(before, {start, usr_lib, "--sysroot=" + text(with_usr), "x.o", "-lc", runtime()})},
      {{"--sysroot", text(with_usr), "x.o"},
       joined(before, {start, usr_lib, "--sysroot", text(with_usr), "x.o", "-lc", runtime()})},
      {{"--sysroot=" + text(with_lib), "x.o"},
       joined(before, {"-L" + text(with_lib / "lib"), "--sysroot=" + text(with_lib), "x.o", "-lc", runtime()})},
      {{"--sysroot=" + text(bare), "x.o"}, joined(before, {"--sysroot=" + text(bare), "x.o", runtime()})},
      {{"--sysroot=" + text(with_usr), "-nostartfiles", "x.o"},
       joined(before, {usr_lib, "--sysroot=" + text(with_usr), "-nostartfiles", "x.o", "-lc", runtime()})},
      // -nolibc leaves out the C library only.
      {{"--sysroot=" + text(with_usr), "-nolibc", "x.o"},
       joined(before, {start, "--sysroot=" + text(with_usr), "-nolibc", "x.o", runtime()})},
      {{"--sysroot=" + text(with_usr), "-nodefaultlibs", "x.o"},
       joined(before, {start, "--sysroot=" + text(with_usr), "-nodefaultlibs", "x.o"})},
      {{"--sysroot=" + text(with_usr), "-nostdlib", "x.o"},
       joined(before, {"--sysroot=" + text(with_usr), "-nostdlib", "x.o"})},
      // After "--" the library is an input by its path.
      {{"--sysroot=" + text(with_usr), "--", "x.o"},
       joined(before, {start, usr_lib, "--sysroot=" + text(with_usr), "--", "x.o", text(with_usr / "usr/lib/libc.a"),
                       runtime()})},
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
            joined(link_options("ld", true),
                   {"-Xlinker", "-plugin-opt=-mattr=+noabicalls", "-o", "fw.elf", rsp, runtime("hard-float")}));

  write_file(scratch / "compile.rsp", "-c x.c");
  records = runs(zor_cc({"@compile.rsp"}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, joined(compile_options(), {"@compile.rsp"}));
}

// The object a compile of the split makes: the word after its "-o".
std::string object_of(const std::vector<std::string> &argv) {
  auto o = std::find(argv.begin(), argv.end(), "-o");
  return o != argv.end() && o + 1 != argv.end() ? *(o + 1) : "";
}

// A build system that names the compiler with the core's options, as
// zor-cc prints them, puts them into links too: there the compile target
// is left out, for the link's own, and the rest stays as given. A source
// of such a link is compiled with all of them.
TEST_F(DriverPrograms, LinksWithTheCoreOptionsOfACompileInFront) {
  auto printed = compile_options();
  printed.erase(printed.begin());
  std::vector<std::string> kept(printed.begin() + 1, printed.end());
  const std::string soft = "-plugin-opt=-mattr=+noabicalls,+soft-float";
  auto before = joined(link_options("ld"), joined(plugin(), {"-Xlinker", "-plugin-opt=mcpu=mips32r2", "-Xlinker", soft}));
  auto records = runs(zor_cc(joined(printed, {"-o", "fw.elf", "main.o"})));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, joined(before, joined(kept, {"-o", "fw.elf", "main.o", runtime()})));
  // After "--" a word of the same spelling is an input's name.
  records = runs(zor_cc(joined(printed, {"-o", "fw.elf", "--", "--target=mipsel-unknown-elf"})));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv,
            joined(before, joined(kept, {"-o", "fw.elf", "--", "--target=mipsel-unknown-elf", runtime()})));
  records = runs(zor_cc(joined(printed, {"-flto", "-o", "fw.elf", "main.c"})));
  ASSERT_EQ(records.size(), 2u);
  std::string object = object_of(records[0].argv);
  EXPECT_EQ(records[0].argv, joined(compile_options(), joined({"-Qunused-arguments"},
                                                              joined(printed, {"-flto", "-c", "-o", object, "main.c"}))));
  EXPECT_EQ(records[1].argv, joined(link_options("ld"), joined({"-Xlinker", soft, "-Qunused-arguments"},
                                                               joined(kept, {"-flto", "-o", "fw.elf", object,
                                                                             runtime()}))));
}

TEST_F(DriverPrograms, SourcesOfALinkAreCompiledForTheCoreFirst) {
  auto records = runs(zor_cc({"-O2", "-flto", "-Iinc", "-o", "fw.elf", "main.c", "-Wl,-Map=fw.map", "libfw.a",
                              "-x", "assembler-with-cpp", "start.txt", "-x", "none", "board.o", "-L", "lib",
                              "-lm", "-T", "fw.ld"}));
  ASSERT_EQ(records.size(), 3u);
  // Each source gets an object of its own, compiled with the user's
  // options but those of the link and the output; neither run warns of
  // the other's options, as one clang run would not.
  const auto &main_run = records[0].argv;
  const auto &start_run = records[1].argv;
  std::string main_object = object_of(main_run), start_object = object_of(start_run);
  EXPECT_EQ(main_run, joined(compile_options(false, true), {"-Qunused-arguments", "-O2", "-flto", "-Iinc", "-c",
                                                             "-o", main_object, "main.c"}));
  EXPECT_EQ(start_run, joined(compile_options(false, true), {"-Qunused-arguments", "-O2", "-flto", "-Iinc", "-c",
                                                              "-o", start_object, "-x", "assembler-with-cpp",
                                                              "start.txt"}));
  EXPECT_NE(main_object, start_object);
  EXPECT_TRUE(main_object.ends_with("main.o")) << main_object;
  // The link takes the objects in the sources' places.
  EXPECT_EQ(records[2].argv,
            joined(link_options("ld"), {"-Xlinker", "-plugin-opt=-mattr=+noabicalls,+soft-float",
                                        "-Qunused-arguments", "-O2", "-flto", "-Iinc", "-o", "fw.elf", main_object,
                                        "-Wl,-Map=fw.map", "libfw.a", start_object, "board.o", "-L", "lib", "-lm",
                                        "-T", "fw.ld", runtime()}));
}

// The split's objects lie in a folder of the run's own inside TMPDIR,
// one per source even when two sources share a name, and nothing of it
// is left when the link or a compile fails, or when all went well.
TEST_F(DriverPrograms, TheSplitsObjectsAreItsOwnAndGoneAfterwards) {
  fs::path tmp = scratch / "t m p";
  fs::create_directories(tmp);
  // A compiler that fails only at the link, or only the compile of b/x.c.
  write_file(tree_tool_dir(root) / "clang",
             "#!/bin/sh\n"
             "\"" + text(fake_tool()) + "\" \"$@\" || exit\n"
             "case \"$*\" in *\"$ZOR_FAIL_ON\"*) exit 1;; esac\n",
             fs::perms(0755));
  struct split_case {
    const char *name, *fail_on;
    int status;
    std::size_t run_count;
  };
  const std::vector<split_case> cases = {
      {"all well", "no such word", 0, 3},
      {"the link fails", "mipsel-linux-gnu", 1, 3},
      {"the second compile fails", "b/x.c", 1, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    run_request request = zor_cc({"-o", "fw", "a/x.c", "b/x.c"});
    set_env(request, "TMPDIR", text(tmp));
    set_env(request, "ZOR_FAIL_ON", c.fail_on);
    auto records = runs(request, c.status);
    ASSERT_EQ(records.size(), c.run_count);
    fs::path first = object_of(records[0].argv), second = object_of(records[1].argv);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.filename().string().substr(first.filename().string().find('-')), "-x.o");
    EXPECT_EQ(first.parent_path(), second.parent_path());
    EXPECT_EQ(first.parent_path().parent_path(), tmp);
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::begin(fs::directory_iterator(tmp))->path();
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    fs::create_directories(tmp);
  }
}

// What one clang run writes beside its output, the split puts where that
// run would: the dependency file named after the link's output (or the
// source), with the output as its target; the objects of -save-temps in
// the output's folder (=obj) or the working folder; the split debug
// information in the working folder, named after the source.
TEST_F(DriverPrograms, SideOutputsGoWhereOneClangRunPutsThem) {
  struct side_case {
    std::vector<std::string> args;
    std::vector<std::string> added;  // between the user's options and "-c"
    std::string object;              // empty: in the run's own folder
  };
  const std::vector<side_case> cases = {
      {{"-MD", "-o", "out dir/fw", "a/x.c"}, {"-MF", "out dir/fw.d", "-MQ", "out dir/fw"}, ""},
      {{"-MMD", "-o", "fw.elf", "a/x.c"}, {"-MF", "fw.d", "-MQ", "fw.elf"}, ""},
      {{"-MD", "a/x.c"}, {"-MF", "x.d", "-MQ", "x.o"}, ""},
      {{"-MD", "-MF", "deps", "-o", "fw", "a/x.c"}, {"-MQ", "fw"}, ""},
      {{"-MD", "-MT", "t", "-o", "fw", "a/x.c"}, {"-MF", "fw.d"}, ""},
      {{"-save-temps=obj", "-o", "out dir/fw", "a/x.c"}, {}, "out dir/x.o"},
      {{"-save-temps", "-o", "out dir/fw", "a/x.c"}, {}, "x.o"},
      {{"-g", "-gsplit-dwarf", "-o", "fw", "a/x.c"},
       {"-Xclang", "-split-dwarf-file", "-Xclang", "x.dwo", "-Xclang", "-split-dwarf-output", "-Xclang", "x.dwo"},
       ""},
      // Beside the object that -save-temps keeps, where its assembler puts it.
      {{"-g", "-gsplit-dwarf", "-save-temps=obj", "-o", "fw", "a/x.c"}, {}, "x.o"},
      // No debug information, nothing split off.
      {{"-gsplit-dwarf", "-o", "fw", "a/x.c"}, {}, ""},
      {{"-g", "-gsplit-dwarf", "-g0", "-o", "fw", "a/x.c"}, {}, ""},
      {{"-g", "-gsplit-dwarf", "-gno-split-dwarf", "-o", "fw", "a/x.c"}, {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto records = runs(zor_cc(c.args));
    ASSERT_EQ(records.size(), 2u);
    const auto &compile = records[0].argv;
    auto user_options = std::vector<std::string>(c.args.begin(), c.args.end() - 1);
    for (auto o = std::find(user_options.begin(), user_options.end(), "-o"); o != user_options.end();
         o = std::find(user_options.begin(), user_options.end(), "-o"))
      user_options.erase(o, o + 2);
    std::string object = object_of(compile);
    EXPECT_EQ(compile, joined(compile_options(),
                              joined(joined({"-Qunused-arguments"}, user_options),
                                     joined(c.added, {"-c", "-o", object, "a/x.c"}))));
    if (!c.object.empty())
      EXPECT_EQ(object, c.object);
    else
      EXPECT_NE(fs::path(object).parent_path(), "") << object;
  }
}

// -print-libgcc-file-name names the runtime that a link with the same
// core options takes, for build systems that link it themselves; zor-cc
// answers it without running anything.
TEST_F(DriverPrograms, NamesTheRuntimeOfTheCoreOptions) {
  struct runtime_case {
    std::vector<std::string> args;
    std::string variant;
  };
  const std::vector<runtime_case> cases = {
      {{"-print-libgcc-file-name"}, "soft-float"},
      {{"-mhard-float", "-print-libgcc-file-name"}, "hard-float"},
      {{"-mhard-float", "-msoft-float", "-mmicromips", "-print-libgcc-file-name"}, "micromips-soft-float"},
      {{"-mfloat-abi=hard", "-mmicromips", "-print-libgcc-file-name"}, "micromips-hard-float"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto records = runs(zor_cc(c.args));
    EXPECT_EQ(records.size(), 0u);
    EXPECT_EQ(last_out, runtime(c.variant) + "\n");
  }
}

// Started as zor-c++ (a link to zor-cc), it is clang's C++ personality,
// with the same core options, for compiles and links alike.
TEST_F(DriverPrograms, ZorCxxCompilesAsCxx) {
  fs::create_symlink("zor-cc", tree_bin_dir(root) / "zor-c++");
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "compile");
    run_request request = zor_cc(link ? std::vector<std::string>{"main.o"} : std::vector<std::string>{"-c", "x.c"});
    request.program = text(tree_bin_dir(root) / "zor-c++");
    auto records = runs(request);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> expected = link ? link_options("ld") : compile_options();
    expected.insert(expected.begin() + 1, "--driver-mode=g++");
    const auto &argv = records[0].argv;
    ASSERT_GE(argv.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + static_cast<long>(expected.size())), expected);
  }
}

TEST_F(DriverPrograms, AFailedCompileStopsTheLink) {
  run_request request = zor_cc({"-o", "fw.elf", "a.c", "b.c"});
  request.env.push_back({"ZOR_FAKE_EXIT", "1"});
  auto records = runs(request, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(fs::exists(object_of(records[0].argv)));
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
      if (word == "-B" + text(root / "ulmatra/bin") + "/")
        word = "-B" + c.target + "/bin/";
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
      // clang would look for an assembler program along PATH next.
      {"no assembler", {}, {"-fno-integrated-as", "-c", "x.c"}, "@: Cannot find binary 'as'\n"},
      {"no assembler for a link's sources", {}, {"-no-integrated-as", "-o", "fw", "x.c"},
       "@: Cannot find binary 'as'\n"},
      // With -flto on the link clang hands ld its own.
      {"no plugin of clang's", {.lto_plugin = false}, {"-flto", "x.o"},
       "@: Cannot find plugin '%/ulmatra/lib/LLVMgold.so'\n"},
      // What a command does not use it does not need.
      {"a compile without linker or plugin",
       {.ld = false, .lld = false, .plugin = false, .lto_plugin = false},
       {"-c", "x.c"},
       ""},
      {"ld.lld without a plugin", {.plugin = false, .lto_plugin = false}, {"-fuse-ld=lld", "-flto", "x.o"}, ""},
      {"-flto without the tree's plugin", {.plugin = false}, {"-flto", "x.o"}, ""},
      {"clang's assembler", {}, {"-fno-integrated-as", "-fintegrated-as", "-c", "x.c"}, ""},
      {"the tree's assembler", {.as = true}, {"-fno-integrated-as", "-c", "x.c"}, ""},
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
    if (auto at = message.find('%'); at != std::string::npos)
      message.replace(at, 1, text(fs::canonical(damaged)));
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
  // Only an answer that the compiler gave is followed by zor-cc's.
  version.env.push_back({"ZOR_FAKE_EXIT", "1"});
  runs(version, 1);
  EXPECT_EQ(last_out, "clang version 14.0.6\n");
}

TEST_F(DriverPrograms, EndsWithTheCompilersStatus) {
  for (int code : {0, 1, 3}) {
    run_request request = zor_cc({"-c", "x.c"});
    request.env.push_back({"ZOR_FAKE_EXIT", std::to_string(code)});
    runs(request, code);
  }
}

// The build machine's environment changes nothing clang does: the
// variables that add folders of headers, programs or libraries do not
// reach it.
TEST_F(DriverPrograms, TheBuildMachinesVariablesDoNotReachTheCompiler) {
  copy_program(helper_program("echo-env"), tree_tool_dir(root) / "clang");
  const std::vector<std::string> variables = {"CPATH",         "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH",
                                              "OBJC_INCLUDE_PATH", "OBJCPLUS_INCLUDE_PATH", "COMPILER_PATH",
                                              "LIBRARY_PATH"};
  for (const auto &args : std::vector<std::vector<std::string>>{{"-c", "x.c"}, {"x.o"}, {"-o", "fw", "x.c"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    run_request request = zor_cc(args);
    for (const auto &name : variables)
      set_env(request, name, text(scratch / "build machine"));
    set_env(request, "ZOR_KEPT", "kept");
    run_result r = run(request);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto &name : variables)
      EXPECT_EQ(("\n" + r.out).find("\n" + name + "="), std::string::npos) << name << " in\n" << r.out;
    EXPECT_NE(r.out.find("ZOR_KEPT=kept\n"), std::string::npos) << r.out;
  }
}

// An input that clang would compile, but not into an object for the
// core, is refused on a link's command line before anything runs;
// clang's every name of a source is compiled for the core.
TEST_F(DriverPrograms, InputsThatGiveNoObjectForTheCoreAreRefused) {
  struct refused_case {
    std::vector<std::string> args;
    std::string refused;
  };
  const std::vector<refused_case> cases = {
      {{"-o", "fw", "main.c", "x.f90"}, "x.f90"},
      {{"x.h", "main.o"}, "x.h"},
      {{"main.o", "-x", "c-header", "x"}, "x"},
      {{"-x", "no-such-language", "x.c"}, "x.c"},
      {{"k.cu", "-o", "fw"}, "k.cu"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto records = runs(zor_cc(c.args), 1);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(last_err, "zor-cc: error: cannot compile '" + c.refused + "' for the core\n");
  }
  for (const char *name : {"a.CC", "a.CXX", "a.C++", "a.cppm", "a.S", "a.s", "a.asm", "a.ll", "a.M"}) {
    auto records = runs(zor_cc({"-o", "fw", name}));
    ASSERT_EQ(records.size(), 2u) << name;
    EXPECT_EQ(records[0].argv.back(), name);
    EXPECT_NE(records[1].argv.back(), name);
  }
  // A compile alone is clang's to judge, and so is a command whose inputs
  // are all headers: clang makes precompiled headers of them.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"-c", "x.h"}, {"x.h", "-o", "x.pch"}, {"-x", "c-header", "x", "-o", "x.pch"}}) {
    auto records = runs(zor_cc(args));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, joined(compile_options(), args));
  }
}

// The tool that archives this compiler's objects, and those that list
// and index them, are the tree's wrappers, which read bitcode.
TEST_F(DriverPrograms, NamesTheTreesWrappersAsItsTools) {
  for (const char *tool : {"ar", "nm", "ranlib", "strip"}) {
    SCOPED_TRACE(tool);
    auto records = runs(zor_cc({std::string("-print-prog-name=") + tool}));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(last_out, "zor-" + std::string(tool) + "\n");
    copy_program(fake_tool(), tree_bin_dir(root) / ("zor-" + std::string(tool)));
    runs(zor_cc({std::string("-print-prog-name=") + tool}));
    EXPECT_EQ(last_out, text(tree_bin_dir(root) / ("zor-" + std::string(tool))) + "\n");
  }
  // Other programs are clang's to name.
  auto records = runs(zor_cc({"-print-prog-name=as"}));
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(DriverPrograms, AToolThatCannotBeExecutedIsNamed) {
  write_file(tree_tool_dir(root) / "clang", "#!/nonexistent/interpreter\n", fs::perms(0755));
  run_request request = zor_cc({"-c", "x.c"});
  run_result r = run(request);
  EXPECT_EQ(r.status, 255 << 8) << describe_status(r.status);
  EXPECT_EQ(r.err, "zor-cc: error trying to exec '" + clang() + "': execvp: " + std::strerror(ENOENT) + "\n");
}

// A command line too long for one exec reaches clang through a response
// file of zor-cc's own, which holds the words as clang reads them.
TEST_F(DriverPrograms, LongCommandsGoThroughAResponseFile) {
  std::string many;
  std::vector<std::string> expected;
  for (int i = 0; i < 40000; ++i) {
    many += "\"-DNAME_" + std::to_string(i) + "=a \\\"b\\\\c'\" ";
    expected.push_back("-DNAME_" + std::to_string(i) + "=a \"b\\c'");
  }
  write_file(scratch / "many words", many);
  // The fake tool records its words; a copy of the first response file
  // that it is given, the compile's, shows what clang would read.
  write_file(tree_tool_dir(root) / "clang",
             "#!/bin/sh\n"
             "for word; do case $word in @*) [ -e \"$ZOR_COPY\" ] || cp \"${word#@}\" \"$ZOR_COPY\";; esac; done\n"
             "exec \"" + text(fake_tool()) + "\" \"$@\"\n",
             fs::perms(0755));
  run_request request = zor_cc({"-o", "fw", "@" + text(scratch / "many words"), "x.c"});
  set_env(request, "ZOR_COPY", text(scratch / "copy"));
  auto records = runs(request);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].argv.size(), 2u);
  ASSERT_TRUE(records[0].argv[1].starts_with("@"));
  EXPECT_FALSE(fs::exists(records[0].argv[1].substr(1)));
  // Read back as zor-cc reads response files, which is as clang does.
  std::vector<std::string> copied = expand(text(scratch / "copy"));
  auto first = std::find(copied.begin(), copied.end(), expected.front());
  ASSERT_NE(first, copied.end());
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(copied.back(), "x.c");

  // A compile alone whose own words are that long, too.
  fs::path tmp = scratch / "t m p";
  fs::create_directories(tmp);
  std::vector<std::string> args = {"-c", "x.c"};
  for (int i = 0; i < 10000; ++i)
    args.push_back("-DNAME_OF_SOME_LENGTH_" + std::to_string(i));
  request = zor_cc(args);
  set_env(request, "ZOR_COPY", text(scratch / "compile copy"));
  set_env(request, "TMPDIR", text(tmp));
  records = runs(request);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].argv.size(), 2u);
  std::vector<std::string> ahead = compile_options();
  ahead.erase(ahead.begin());
  EXPECT_EQ(expand(text(scratch / "compile copy")), joined(ahead, args));
  EXPECT_TRUE(fs::is_empty(tmp));
}

// SIGINT, SIGTERM or SIGHUP, to zor-cc alone or to its group: the tool it
// waits for ends, what zor-cc made is removed, and zor-cc ends by the same
// signal.
TEST_F(DriverPrograms, ASignalEndsTheToolAndRemovesTheObjects) {
  fs::path tmp = scratch / "t m p";
  write_file(tree_tool_dir(root) / "clang",
             "#!/bin/sh\n"
             "echo $$ >\"$ZOR_PID.new\" && mv \"$ZOR_PID.new\" \"$ZOR_PID\"\n"
             "exec \"" + text(helper_program("sleep-until-killed")) + "\"\n",
             fs::perms(0755));
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
    for (bool group : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (group ? " to the group" : " to zor-cc"));
      std::error_code ignored;
      fs::remove_all(tmp, ignored);
      fs::create_directories(tmp);
      fs::path pid_file = scratch / "clang pid";
      fs::remove(pid_file, ignored);
      run_request request = zor_cc({"-o", "fw", "x.c"});
      set_env(request, "TMPDIR", text(tmp));
      set_env(request, "ZOR_PID", text(pid_file));
      request.own_group = true;
      pid_t zor_cc = start(request, text(scratch / "out"), text(scratch / "err"));
      ASSERT_GT(zor_cc, 0);
      for (int wait = 0; wait < 1000 && !fs::exists(pid_file); ++wait)
        usleep(10000);
      ASSERT_TRUE(fs::exists(pid_file));
      pid_t tool = std::stoi(read_file(pid_file));
      EXPECT_FALSE(fs::is_empty(tmp));
      ASSERT_EQ(kill(group ? -zor_cc : zor_cc, signal_number), 0);
      int status = 0;
      ASSERT_EQ(waitpid(zor_cc, &status, 0), zor_cc);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << describe_status(status);
      EXPECT_TRUE(fs::is_empty(tmp));
      // The tool ended, and was reaped by zor-cc or by whoever adopted it.
      bool gone = false;
      for (int wait = 0; wait < 500 && !gone; ++wait) {
        gone = kill(tool, 0) != 0;
        if (!gone)
          usleep(10000);
      }
      EXPECT_TRUE(gone);
      if (!gone)
        kill(tool, SIGKILL);
    }
}

} // namespace
