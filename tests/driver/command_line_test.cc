// What zor-cc reads of a command line: what it does, the float ABI, the
// encoding, the linker, link-time optimisation, and the role of each
// word; response files read as the compiler reads them.
#include "driver/command_line.h"
#include "tests/wrapper/harness.h"

#include <cstdlib>
#include <gtest/gtest.h>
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
  // An input or something meant for the linker makes a link, unless an option such as -c, -S, -E
  // or -M stops earlier; with neither, the command is a query. In "-o -c x.o" the -c is the
  // output's name, so x.o is left as an input and the command links. "--version x.o" stays a query
  // despite its input.
  const std::vector<mode_case> cases = {
      {{"-c", "x.c"}, driver_mode::compile},
      {{"-S", "x.c", "-o", "x.s"}, driver_mode::compile},
      {{"-E", "-dM", "-"}, driver_mode::compile},
      {{"-M", "x.c"}, driver_mode::compile},
      {{"-MD", "-c", "x.c"}, driver_mode::compile},
      {{"-fsyntax-only", "x.c"}, driver_mode::compile},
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
    // The message repeats the arguments, since the loop runs through many cases on this one line.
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

TEST(CommandFacts, SourcesByTheirNames) {
  // The last suffix of the file name decides, so "x.y.c" is a source and "a.c.o" below is not.
  for (const char *name : {"a.c", "dir/a.cpp", "a.S", "a.s", "a.ll", "a.bc", "a.i", "x.y.c"}) {
    read_line line({name, "-o", "fw.elf"});
    EXPECT_EQ(line.facts.source_count, 1) << name;
  }
  // A dot in a directory name does not count, as in "dir.c/a", nor does a suffix with no name
  // before it, as in ".c" and "dir/.c".
  for (const char *name : {"a.o", "liba.a", "fw.ld", "a.c.o", "dir.c/a", ".c", "dir/.c", "c"}) {
    read_line line({name, "-o", "fw.elf"});
    EXPECT_EQ(line.facts.source_count, 0) << name;
  }
}

TEST(ResponseFiles, ReadAsTheCompilerReadsThem) {
  temp_dir scratch("zor-driver-test");
  // Runs of spaces, tabs and newlines separate words without producing empty ones, and the final
  // newline adds none.
  write_file(scratch / "plain", "-O2  -c\n\tmain.c -o main.o\n");
  // Covers the quoting rules: a backslash escapes outside quotes and inside double quotes but is
  // literal inside single ones, so 'i\j' keeps it. Empty quotes make an empty word, and adjacent
  // pieces join, so "x"'y'z is the one word xyz.
  write_file(scratch / "quoted",
             "'a b' \"c d\" e\\ f \"g\\\"h\" 'i\\j' \"\" k\"l m\"n \\\\ '' \"x\"'y'z");
  write_file(scratch / "outer", "-O1 @" + (scratch / "inner").string() + " last");
  write_file(scratch / "inner", "-flto x.o");
  write_file(scratch / "empty", "");
  write_file(scratch / "self", "@" + (scratch / "self").string() + " word");

  EXPECT_EQ(read_line({"@" + (scratch / "plain").string()}).expanded(),
            (std::vector<std::string>{"-O2", "-c", "main.c", "-o", "main.o"}));
  EXPECT_EQ(read_line({"@" + (scratch / "quoted").string()}).expanded(),
            (std::vector<std::string>{"a b", "c d", "e f", "g\"h", "i\\j", "", "kl mn", "\\", "", "xyz"}));
  // The words of a file take the place of its "@" word, at both levels: outer yields -O1, then
  // inner's two words, then last, all between -c and y.o.
  read_line nested({"-c", "@" + (scratch / "outer").string(), "y.o"});
  EXPECT_EQ(nested.expanded(), (std::vector<std::string>{"-c", "-O1", "-flto", "x.o", "last", "y.o"}));
  // The -flto stands only in the inner file, so this shows that the facts are read from the
  // expanded words.
  EXPECT_TRUE(nested.facts.lto);
  // An empty file leaves no word behind, not even an empty one.
  EXPECT_EQ(read_line({"a.o", "@" + (scratch / "empty").string(), "b.o"}).expanded(),
            (std::vector<std::string>{"a.o", "b.o"}));
  // What cannot be read is a file name for the compiler to report.
  std::string missing = "@" + (scratch / "missing").string();
  // A lone "@" names no file and stays a word as well.
  EXPECT_EQ(read_line({missing, "@"}).expanded(), (std::vector<std::string>{missing, "@"}));
  // A file that names itself ends, its last word left for the compiler.
  auto self = read_line({"@" + (scratch / "self").string()}).expanded();
  // front and back on an empty vector would be undefined, so the test stops here if nothing came
  // back.
  ASSERT_FALSE(self.empty());
  // Only the two ends are checked, so the test does not fix how many times the file is expanded
  // before it stops.
  EXPECT_EQ(self.front(), "@" + (scratch / "self").string());
  EXPECT_EQ(self.back(), "word");
}

} // namespace
