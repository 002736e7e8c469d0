// What zor-cc reads of a command line: what it does, the float ABI, the
// encoding, the linker, link-time optimisation, and the role of each
// word; response files read as the compiler reads them.
#include "driver/command_line.h"
#include "tests/wrapper/harness.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One command line taken through both steps under test: response files are expanded first, then
// the facts are read from the expanded words. There is no program name in front, so word 0 is the
// first argument. The destructor frees the arrays with std::free, which is why copying is deleted:
// a copy would free them twice.
struct read_line {
  std::vector<std::string> texts;
  std::vector<char *> argv;
  word_list words;
  command_facts facts;

  explicit read_line(std::vector<std::string> args) : texts(std::move(args)) {
    // argv points into the strings of texts, so texts must not be changed or resized after this
    // loop.
    for (auto &t : texts)
      argv.push_back(t.data());
    words = expand_response_files(static_cast<int>(argv.size()), argv.data());
    facts = read_command_facts(&words);
  }
  ~read_line() {
    std::free(words.words);
    std::free(facts.roles);
    std::free(facts.languages);
  }
  read_line(const read_line &) = delete;
  read_line &operator=(const read_line &) = delete;
  // Copies the words into strings of their own, so the result stays valid when the read_line it
  // came from was a temporary.
  std::vector<std::string> expanded() const {
    return std::vector<std::string>(words.words, words.words + words.count);
  }
};

// Lets a failed comparison print a word instead of a bare enumerator value.
const char *mode_name(driver_mode mode) {
  switch (mode) {
  case driver_mode::compile: return "compile";
  case driver_mode::link: return "link";
  case driver_mode::query: return "query";
  }
  return "?";
}

TEST(CommandFacts, WhatTheCommandDoes) {
  struct mode_case {
    std::vector<std::string> args;
    driver_mode mode;
  };
  const std::vector<mode_case> cases = {
      {{"-c", "x.c"}, driver_mode::compile},
      {{"-S", "x.c", "-o", "x.s"}, driver_mode::compile},
      {{"-E", "-dM", "-"}, driver_mode::compile},
      {{"-M", "x.c"}, driver_mode::compile},
      {{"-MD", "-c", "x.c"}, driver_mode::compile},
      {{"-fsyntax-only", "x.c"}, driver_mode::compile},
      // Headers alone are precompiled, not linked.
      {{"x.h", "-o", "x.pch"}, driver_mode::compile},
      {{"-x", "c++-header", "x", "y.hpp"}, driver_mode::compile},
      {{"x.h", "y.o"}, driver_mode::link},
      {{"x.h", "-lm"}, driver_mode::link},
      {{"x.o", "-o", "fw.elf"}, driver_mode::link},
      {{"x.c"}, driver_mode::link},
      {{"-lfw"}, driver_mode::link},
      {{"-l", "fw"}, driver_mode::link},
      {{"-Wl,--version"}, driver_mode::link},
      {{"-Xlinker", "--version"}, driver_mode::link},
      // Values of options are not inputs.
      {{"-o", "x.o"}, driver_mode::query},
      {{"-I", "x.c", "-D", "y.c"}, driver_mode::query},
      {{"-L", "lib"}, driver_mode::query},
      {{"-o", "-c", "x.o"}, driver_mode::link},
      {{}, driver_mode::query},
      {{"-v"}, driver_mode::query},
      {{"--version"}, driver_mode::query},
      {{"-print-prog-name=ld"}, driver_mode::query},
      {{"-dumpmachine"}, driver_mode::query},
      {{"--version", "x.o"}, driver_mode::query},
  };
  for (const auto &c : cases) {
    read_line line(c.args);
    std::string shown;
    for (auto &a : c.args)
      shown += " " + a;
    EXPECT_STREQ(mode_name(line.facts.mode), mode_name(c.mode)) << "for" << shown;
  }
}

TEST(CommandFacts, TheLastOfEachPairDecides) {
  struct choice_case {
    std::vector<std::string> args;
    bool hard_float, micromips, lld, lto;
  };
  // Without any of these options the four facts are false. Different spellings set the same fact,
  // so -mfloat-abi=soft cancels an earlier -mhard-float, and -fuse-ld=bfd cancels lld. In the last
  // case -mhard-float belongs to -Xclang and -flto to -D, so neither counts.
  const std::vector<choice_case> cases = {
      {{"x.o"}, false, false, false, false},
      {{"-mhard-float", "x.o"}, true, false, false, false},
      {{"-mhard-float", "-msoft-float", "x.o"}, false, false, false, false},
      {{"-mfloat-abi=hard", "x.o"}, true, false, false, false},
      {{"-mhard-float", "-mfloat-abi=soft", "x.o"}, false, false, false, false},
      {{"-mmicromips", "x.o"}, false, true, false, false},
      {{"-mmicromips", "-mno-micromips", "x.o"}, false, false, false, false},
      {{"-fuse-ld=lld", "x.o"}, false, false, true, false},
      {{"-fuse-ld=ld.lld", "x.o"}, false, false, true, false},
      {{"-fuse-ld=lld", "-fuse-ld=bfd", "x.o"}, false, false, false, false},
      {{"-flto", "x.o"}, false, false, false, true},
      {{"-flto=thin", "x.o"}, false, false, false, true},
      {{"-flto", "-fno-lto", "x.o"}, false, false, false, false},
      // The value of an option is not one.
      {{"-Xclang", "-mhard-float", "-D", "-flto", "x.o"}, false, false, false, false},
  };
  for (const auto &c : cases) {
    read_line line(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(line.facts.hard_float, c.hard_float);
    EXPECT_EQ(line.facts.micromips, c.micromips);
    EXPECT_EQ(line.facts.use_lld, c.lld);
    EXPECT_EQ(line.facts.lto, c.lto);
  }
}

TEST(CommandFacts, PrefixesKeptAsGiven) {
  // The temporary lives until the end of the full expression, so the flag is read before the
  // destructor runs.
  EXPECT_FALSE(read_line({"-c", "x.c"}).facts.keep_prefixes);
  EXPECT_TRUE(read_line({"-no-canonical-prefixes", "-c", "x.c"}).facts.keep_prefixes);
  EXPECT_FALSE(read_line({"-no-canonical-prefixes", "-canonical-prefixes", "x.o"}).facts.keep_prefixes);
}

TEST(CommandFacts, RolesOfTheWords) {
  read_line line({"-O2", "main.c", "-o", "fw.elf", "-Ifoo", "-I", "bar", "lib.a", "-x", "c", "extra",
                  "-x", "none", "start.o", "-Wl,-Map=fw.map", "-L", "libs", "-lm", "-T", "fw.ld",
                  "-static", "-ofoo", "board.S", "-xassembler", "glue", "-MF", "deps.d"});
  using r = word_role;
  // An option and its separate value share a role: "-o" and "fw.elf" are both output, "-x" and "c"
  // both language. "extra" and "glue" have no source suffix and are sources only because a -x
  // precedes them, while "-x none" returns start.o to being judged by its name.
  const std::vector<word_role> expected = {
      r::option,      r::source,      r::output,      r::output,      r::option,     r::option,
      r::option,      r::input,       r::language,    r::language,    r::source,     r::language,
      r::language,    r::input,       r::link_option, r::link_option, r::link_option, r::link_option,
      r::link_option, r::link_option, r::link_option, r::output,      r::source,     r::language,
      r::source,      r::option,      r::option};
  // Must stop the test on a mismatch, because the loop below indexes roles and words by the
  // expected count.
  ASSERT_EQ(line.words.count, static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(static_cast<int>(line.facts.roles[i]), static_cast<int>(expected[i]))
        << "word " << i << ": " << line.words.words[i];
  // main.c, extra, board.S and glue, at words 1, 10, 22 and 24.
  EXPECT_EQ(line.facts.source_count, 4);
  // A source's language is that of the -x before it, if any.
  EXPECT_EQ(line.facts.languages[1], nullptr);
  // languages is indexed by word position, not by source number. Word 22, board.S, has none
  // because "-x none" at words 11 and 12 ended the "c" given at words 8 and 9.
  EXPECT_STREQ(line.facts.languages[10], "c");
  EXPECT_EQ(line.facts.languages[22], nullptr);
  EXPECT_STREQ(line.facts.languages[24], "assembler");
  EXPECT_FALSE(line.facts.verbose);
}

// Options whose values are separate words, as clang's table has them:
// a value is never an input, and an alias of -o or -x is one.
TEST(CommandFacts, ValuesOfOptionsAsClangsTableHasThem) {
  struct value_case {
    std::vector<std::string> args;
    std::string roles;  // per word: o option, l link option, x language, O output, s source, i input
  };
  const std::vector<value_case> cases = {
      {{"--output", "fw", "x.o"}, "OOi"},
      {{"--output=fw", "x.o"}, "Oi"},
      {{"-B", "dir", "-Bdir", "x.o"}, "oooi"},
      {{"--include-directory", "inc", "x.c"}, "oos"},
      {{"-include-pch", "p.pch", "x.c"}, "oos"},
      {{"-iwithsysroot", "d", "x.c"}, "oos"},
      {{"-MFdeps", "x.c", "-MT", "t.c"}, "osoo"},
      {{"--language", "c", "x.txt", "--language=none", "y.txt"}, "xxsxi"},
      {{"-sectalign", "a", "b.c", "c.c", "x.o"}, "ooooi"},
      {{"-Xarch_mips", "y.c", "x.o"}, "ooi"},
      {{"-objcmt-migrate-literals", "x.o"}, "oi"},
      {{"-Tdata", "0x100", "--for-linker", "--gc-sections", "--library-directory", "lib", "x.o"}, "lllllli"},
      // After "--" every word is an input.
      {{"x.o", "--", "-odd.c", "-c"}, "ilsi"},
  };
  const std::string letters = "olxOsi";
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    read_line line(c.args);
    ASSERT_EQ(line.words.count, static_cast<int>(c.roles.size()));
    std::string roles;
    for (int i = 0; i < line.words.count; ++i)
      roles += letters[static_cast<std::size_t>(line.facts.roles[i])];
    EXPECT_EQ(roles, c.roles);
    EXPECT_STREQ(mode_name(line.facts.mode), "link");
  }
  EXPECT_STREQ(read_line({"--output", "fw", "x.o"}).facts.output, "fw");
}

// Which inputs a link compiles for the core, by their names: those that
// clang compiles (into an object or otherwise), and no other. Every name
// is put to the real clang, through -###: the endings of the table, their
// other spellings in upper and lower case, and names clang leaves to the
// linker.
TEST(CommandFacts, SourcesByTheirNamesAsClangTakesThem) {
  temp_dir scratch("zor-driver test");
  std::vector<std::string> endings = {"c",   "i",   "m",    "M",    "mi",  "mm",  "mii", "C",   "cc",  "CC",
                                      "cp",  "cpp", "CPP",  "cxx",  "CXX", "c++", "C++", "ii",  "ccm", "cppm",
                                      "cxxm", "c++m", "iim", "S",   "s",   "asm", "ll",  "bc",  "cl",  "clcpp",
                                      "rs",  "ast", "pcm",  "h",    "H",   "hh",  "hpp", "hxx", "F",   "f",
                                      "F90", "f90", "F95",  "f95",  "for", "FOR", "fpp", "FPP", "adb", "ads",
                                      "cu",  "cui", "hip",  "gch",  "pch", "o",   "obj", "lib", "a",   "so",
                                      "sx",  "ld",  "txt",  "elf",  "d",   "map", "inc", "out", "lds"};
  std::vector<std::string> names;
  for (const auto &ending : endings) {
    std::string upper = ending, lower = ending, capital = ending;
    for (char &c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char &c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
    for (const auto &spelling : {ending, upper, lower, capital})
      if (std::find(names.begin(), names.end(), "x." + spelling) == names.end())
        names.push_back("x." + spelling);
  }
  for (const auto &name : names) {
    SCOPED_TRACE(name);
    write_file(scratch / name, "");
    run_request request;
    request.program = ZOR_TEST_CLANG;
    request.emulated = false;
    request.args = {"--target=mipsel-unknown-elf", "-###", "-c", name};
    request.cwd = scratch.path().string();
    run_result r = run(request);
    bool linked = r.err.find("'linker' input unused") != std::string::npos;
    read_line line({name, "-o", "fw"});
    bool taken = line.facts.roles[0] == word_role::source || line.facts.roles[0] == word_role::refused;
    EXPECT_EQ(taken, !linked) << r.err;
  }
  // A name is what follows its folder.
  for (const char *name : {"a.c.o", "dir.c/a", ".c", "dir/.c", "c"}) {
    read_line line({name, "-o", "fw.elf"});
    EXPECT_EQ(static_cast<int>(line.facts.roles[0]), static_cast<int>(word_role::input)) << name;
  }
}

// The words that clang's -### shows for the compile's -D options.
std::vector<std::string> clang_definitions(const fs::path &folder, const std::vector<std::string> &args) {
  run_request request;
  request.program = ZOR_TEST_CLANG;
  request.emulated = false;
  request.args = {"--target=mipsel-unknown-elf", "-###", "-c"};
  request.args.insert(request.args.end(), args.begin(), args.end());
  request.args.push_back("x.c");
  request.cwd = folder.string();
  write_file(folder / "x.c", "");
  run_result r = run(request);
  // The last line that shows a command, its words quoted, with \ before
  // the characters a shell reads in double quotes.
  std::string command;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(" \""))
      command = line;
  std::vector<std::string> words;
  for (std::size_t at = 0; (at = command.find('"', at)) != std::string::npos;) {
    std::string word;
    for (++at; at < command.size() && command[at] != '"'; ++at)
      word += command[at] == '\\' ? command[++at] : command[at];
    ++at;
    words.push_back(word);
  }
  std::vector<std::string> definitions;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "-D" && !words[i + 1].starts_with("__"))
      definitions.push_back(words[i + 1]);
  return definitions;
}

std::vector<std::string> our_definitions(const std::vector<std::string> &args) {
  std::vector<std::string> definitions;
  for (const auto &word : read_line(args).expanded())
    if (word.starts_with("-D"))
      definitions.push_back(word.substr(2));
  return definitions;
}

// Response files are read as clang reads them: each case against the real
// clang, through -###. Inside quotes of either kind a backslash takes the
// next character; a file that is being read already is a plain word.
TEST(ResponseFiles, ReadAsTheCompilerReadsThem) {
  temp_dir scratch("zor-driver test");
  write_file(scratch / "quoted",
             "'-DA=a\\ b' \"-DB=c\\\"d\" '-DC=x\\'y' -DD=e\\ f \"-DE=g\\\\h\" -DF='i'\"j\"k '-DG=\\\\'\n"
             "-DH=\"\" \t-DI=l\\\\m -DJ=\"n'o\" '-DK=p\"q' -DL=r\\\"s");
  write_file(scratch / "outer", "-DO1 @inner -DO2");
  write_file(scratch / "inner", "-DI1 '-DI2=a b'");
  write_file(scratch / "self", "@self -DSELF @self");
  write_file(scratch / "one", "-DONE @two");
  write_file(scratch / "two", "@one -DTWO");
  write_file(scratch / "empty", "");
  const std::vector<std::vector<std::string>> cases = {
      {"@quoted"}, {"@outer", "-DLAST"}, {"@self"}, {"@one"}, {"-DX", "@empty", "-DY"}, {"@one", "@one"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Names relative to the working folder, as clang takes them.
    fs::path before = fs::current_path();
    fs::current_path(scratch.path());
    std::vector<std::string> ours = our_definitions(args);
    fs::current_path(before);
    EXPECT_EQ(ours, clang_definitions(scratch.path(), args));
    EXPECT_FALSE(ours.empty());
  }
  fs::path before = fs::current_path();
  fs::current_path(scratch.path());
  EXPECT_EQ(read_line({"@self"}).expanded(), (std::vector<std::string>{"@self", "-DSELF", "@self"}));
  EXPECT_EQ(read_line({"@one"}).expanded(), (std::vector<std::string>{"-DONE", "@one", "-DTWO"}));
  // What cannot be read is a file name for the compiler to report.
  EXPECT_EQ(read_line({"@missing", "@"}).expanded(), (std::vector<std::string>{"@missing", "@"}));
  fs::current_path(before);
}

} // namespace
