#include "paths/prefix_set.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/paths/scratch.h"
#include "tests/support/child_process.h"
#include "tests/support/long_copies.h"
#include "tests/support/long_text.h"

namespace {

// A list as the wrapper keeps one, freed at the end of the test so that the
// leak checker sees only real leaks.
struct List {
  prefix_set set{nullptr, 0};
  ~List() {
    for (prefix_node *node = set.head; node != nullptr;) {
      prefix_node *next = node->next;
      std::free(node->prefix);
      std::free(node);
      node = next;
    }
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const prefix_node *node = set.head; node != nullptr; node = node->next)
      out.push_back(node->prefix);
    return out;
  }
};

using Entries = std::vector<std::string>;

const std::string max_size = std::to_string(SIZE_MAX);

// Everything written to file descriptor 2 while `fn` runs.
template <typename F>
std::string capture_stderr(F fn) {
  std::fflush(stderr);
  int saved = dup(2);
  std::FILE *sink = std::tmpfile();
  dup2(fileno(sink), 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(sink);
  return text;
}

std::string find(const prefix_set &set, const std::string &name, int mode) {
  return Owned(find_in_prefixes(&set, name.c_str(), mode)).str();
}

struct TraceOff : ::testing::Test {
  void TearDown() override { set_find_debug(false); }
};

TEST(PrefixSetFromString, CutsAtEveryColonAndEndsEachEntryInSlash) {
  struct Case {
    const char *text;
    Entries entries;
  } cases[] = {
      {"", {"./"}},
      {":", {"./", "./"}},
      {"a::b:", {"a/", "./", "b/", "./"}},
      {"/usr/bin/", {"/usr/bin/"}},
      {"/usr/bin::/bin", {"/usr/bin/", "./", "/bin/"}},
      {"x//:y///", {"x//", "y///"}},
      {"rel/dir:.", {"rel/dir/", "./"}},
  };
  for (const Case &c : cases) {
    List list;
    prefix_set_from_string(c.text, &list.set);
    EXPECT_EQ(list.entries(), c.entries) << "text '" << c.text << "'";
    std::size_t longest = 0;
    for (const std::string &e : c.entries)
      longest = std::max(longest, e.size());
    EXPECT_EQ(list.set.longest_len, static_cast<std::int32_t>(longest)) << "text '" << c.text << "'";
  }
}

TEST(PrefixSetFromString, AppendsAfterExistingEntries) {
  List list;
  prefix_set_from_string("/first:/second/", &list.set);
  prefix_set_from_string("/a/much/longer/third", &list.set);
  prefix_set_from_string("/first", &list.set);
  EXPECT_EQ(list.entries(), (Entries{"/first/", "/second/", "/a/much/longer/third/", "/first/"}));
  EXPECT_EQ(list.set.longest_len, 21);
}

// The list's end is found once per string and then followed: entries
// appended one by one and a string's elements interleave in one order.
TEST(PrefixSetFromString, AppendsAtTheEndWhateverFilledTheList) {
  List list;
  prefix_set_append(&list.set, "/one");
  prefix_set_append(&list.set, "/two/");
  prefix_set_from_string("a::/b/", &list.set);
  prefix_set_append(&list.set, "c");
  prefix_set_from_string("", &list.set);
  prefix_set_from_string("/a/longer/element:d", &list.set);
  prefix_set_append(&list.set, "e");
  EXPECT_EQ(list.entries(), (Entries{"/one", "/two/", "a/", "./", "/b/", "c", "./",
                                     "/a/longer/element/", "d/", "e"}));
  EXPECT_EQ(list.set.longest_len, 18);
}

// A string of 20,000 elements of every kind, appended after an entry
// already there, keeps each of them in its place.
TEST(PrefixSetFromString, LongStringsKeepEveryElementInOrder) {
  std::string text;
  Entries expected;
  for (int i = 0; i < 20000; ++i) {
    std::string n = std::to_string(i);
    const std::pair<std::string, std::string> kinds[] = {
        {"", "./"}, {"d" + n, "d" + n + "/"}, {"/s" + n + "/", "/s" + n + "/"}, {"x//", "x//"}};
    const auto &[element, entry] = kinds[i % 4];
    text += (i != 0 ? ":" : "") + element;
    expected.push_back(entry);
  }
  List list;
  prefix_set_append(&list.set, "first");
  prefix_set_from_string(text.c_str(), &list.set);
  expected.insert(expected.begin(), "first");
  EXPECT_EQ(list.entries(), expected);
  EXPECT_EQ(list.set.longest_len, static_cast<std::int32_t>(std::string("/s19998/").size()));
}

TEST(PrefixSetAppend, StoresTextUnchangedInOrder) {
  List list;
  prefix_set_append(&list.set, "/long/prefix/");
  prefix_set_append(&list.set, "nodir");
  prefix_set_append(&list.set, "");
  prefix_set_append(&list.set, "nodir");
  EXPECT_EQ(list.entries(), (Entries{"/long/prefix/", "nodir", "", "nodir"}));
  // The longest length ever added stays, also when shorter ones follow.
  EXPECT_EQ(list.set.longest_len, 13);
}

// longest_len is a signed 32-bit field: a longer prefix is refused as a
// request too large for memory, not stored with a length that wraps. The
// texts of these tests, and the copies the calls make of them, take about
// a MiB each (long_text, serve_long_copies), whatever their length.
TEST(PrefixSetAppend, PrefixLongerThanTheLengthFieldHoldsIsRefused) {
  const std::size_t length = std::size_t{INT32_MAX} + 1;
  const struct {
    const char *call;
    void (*run)(const char *text);
    std::string size_64, size_32;  // the size reported
  } cases[] = {
      {"prefix_set_append",
       [](const char *t) {
         prefix_set set{nullptr, 0};
         prefix_set_append(&set, t);
       },
       max_size, max_size},
      // The 32-bit build cannot even have the string's scratch copy.
      {"prefix_set_from_string",
       [](const char *t) {
         prefix_set set{nullptr, 0};
         prefix_set_from_string(t, &set);
       },
       max_size, std::to_string(length + 3)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    const char *text = nullptr;
    child_outcome outcome = run_to_out_of_memory(
        [&] {
          serve_long_copies();
          return (text = long_text(length)) != nullptr;
        },
        [&] { c.run(text); });
    if (exited_with(outcome, child_cannot_run))
      GTEST_SKIP() << "no room in the address space for a text of " << length << " bytes";
    EXPECT_TRUE(exited_with(outcome, 1)) << outcome.status;
    EXPECT_EQ(without_tool_reports(outcome.err),
              out_of_memory_report(outcome, sizeof(std::size_t) == 8 ? c.size_64 : c.size_32));
    EXPECT_EQ(outcome.out.find("returned"), std::string::npos);
  }
}

// The longest prefix that the field holds is taken.
TEST(PrefixSetAppend, LongestPrefixTheLengthFieldHoldsIsTaken) {
  if (sizeof(std::size_t) == 4)
    GTEST_SKIP() << "a 32-bit process's allocator refuses a block of more than INT32_MAX bytes, "
                    "so the prefix cannot be copied there";
  const std::size_t length = INT32_MAX;
  const char *text = nullptr;
  child_outcome outcome = run_to_out_of_memory(
      [&] {
        serve_long_copies();
        return (text = long_text(length)) != nullptr;
      },
      [&] {
        prefix_set set{nullptr, 0};
        prefix_set_append(&set, text);
        child_say_number("longest", static_cast<unsigned long long>(set.longest_len));
        child_say_number("stored", std::strlen(set.head->prefix));
      });
  if (exited_with(outcome, child_cannot_run))
    GTEST_SKIP() << "no room in the address space for a text of " << length << " bytes";
  EXPECT_TRUE(exited_with(outcome, 0)) << outcome.status << outcome.err;
  EXPECT_NE(outcome.out.find("\nlongest 2147483647\nstored 2147483647\nreturned\n"),
            std::string::npos)
      << outcome.out;
}

TEST(PrefixSetFromEnv, ReadsTheVariableWhenSet) {
  const char *var = "ZOR_PATHS_TEST_VAR";
  {
    ScopedEnv env(var, nullptr);
    List list;
    prefix_set_from_env(var, &list.set);
    EXPECT_EQ(list.set.head, nullptr);
    EXPECT_EQ(list.set.longest_len, 0);
  }
  {
    ScopedEnv env(var, "");
    List list;
    prefix_set_from_env(var, &list.set);
    EXPECT_EQ(list.entries(), (Entries{"./"}));
  }
  {
    ScopedEnv env(var, "/usr/bin::/bin");
    List list;
    prefix_set_from_env(var, &list.set);
    EXPECT_EQ(list.entries(), (Entries{"/usr/bin/", "./", "/bin/"}));
  }
}

TEST(FindInPrefixes, ReturnsFirstUsableCandidateInOrder) {
  ScratchDir tmp;
  tmp.dir("one/tool");  // a directory bearing the name
  tmp.file("two/tool", 0755);
  tmp.file("three/tool", 0755);
  List list;
  prefix_set_from_string((tmp / "missing:" + tmp / "one:" + tmp / "two:" + tmp / "three").c_str(),
                         &list.set);
  EXPECT_EQ(find(list.set, "tool", X_OK), tmp / "two/tool");
  EXPECT_EQ(find(list.set, "absent", R_OK), "(null)");
}

TEST(FindInPrefixes, FollowsLinksToFilesOnly) {
  ScratchDir tmp;
  std::string target_dir = tmp.dir("real/tool");
  std::string target_file = tmp.file("real/file", 0755);
  tmp.link("a/tool", target_dir);            // to a directory: passed over
  tmp.link("b/tool", tmp / "nowhere");       // dangling: passed over
  tmp.link("c/tool", target_file);           // to a file: taken
  List list;
  prefix_set_from_string((tmp / "a:" + tmp / "b:" + tmp / "c").c_str(), &list.set);
  EXPECT_EQ(find(list.set, "tool", X_OK), tmp / "c/tool");
}

// Only directories are passed over: unlike the relocation's PATH search,
// the lookup does not ask for a regular file.
TEST(FindInPrefixes, TakesFilesThatAreNeitherRegularNorDirectories) {
  ScratchDir tmp;
  tmp.dir("fifo");
  ASSERT_EQ(mkfifo((tmp / "fifo/tool").c_str(), 0755), 0);
  tmp.file("file/tool", 0755);
  List list;
  prefix_set_from_string((tmp / "fifo:" + tmp / "file").c_str(), &list.set);
  EXPECT_EQ(find(list.set, "tool", X_OK), tmp / "fifo/tool");
  List dev;
  prefix_set_from_string(("/dev:" + tmp / "file").c_str(), &dev.set);
  EXPECT_EQ(find(dev.set, "null", R_OK), "/dev/null");
}

TEST(FindInPrefixes, GluesNameToPrefixWithoutSeparator) {
  ScratchDir tmp;
  tmp.file("dir/sub/tool", 0644);
  tmp.file("dirsub/tool", 0644);
  List list;
  prefix_set_append(&list.set, (tmp / "dir").c_str());
  EXPECT_EQ(find(list.set, "sub/tool", R_OK), tmp / "dirsub/tool");
  List slashed;
  prefix_set_from_string((tmp / "dir").c_str(), &slashed.set);
  EXPECT_EQ(find(slashed.set, "sub/tool", R_OK), tmp / "dir/sub/tool");
}

TEST(FindInPrefixes, AbsoluteNameIsCheckedAloneEvenForDirectories) {
  ScratchDir tmp;
  std::string file = tmp.file("bin/tool", 0755);
  std::string dir = tmp.dir("lib");
  List empty;
  EXPECT_EQ(find(empty.set, file, X_OK), file);
  EXPECT_EQ(find(empty.set, dir, X_OK), dir);

  // The list would hold a match for the name glued to it, but a missing
  // absolute name is final.
  tmp.file("other" + file + ".gone", 0755);
  List list;
  prefix_set_append(&list.set, (tmp / "other").c_str());
  EXPECT_EQ(find(list.set, file + ".gone", X_OK), "(null)");
  EXPECT_EQ(find(list.set, file, X_OK), file);
}

// The lookup's buffer holds the longest prefix, the name and a terminator.
// With a 32-bit size type that sum wraps for a list whose longest prefix
// is INT32_MAX bytes and a name of 2 GiB: refused as too large for memory,
// never a short buffer for the name to be copied into.
TEST(FindInPrefixes, BufferSizeThatWrapsIsRefused) {
  if (sizeof(std::size_t) > 4)
    GTEST_SKIP() << "a 32-bit length field and a name that memory holds cannot add up past a "
                    "64-bit size type; the 32-bit build (armhf) runs this";
  // Built by hand: a 32-bit process cannot copy a prefix that long, so the
  // list only says it once held one.
  static char empty_prefix[] = "";
  static prefix_node node{empty_prefix, nullptr};
  const prefix_set set{&node, INT32_MAX};
  const std::size_t length = std::size_t{1} << 31;
  const char *name = nullptr;
  child_outcome outcome =
      run_to_out_of_memory([&] { return (name = long_text(length)) != nullptr; },
                           [&] { std::free(find_in_prefixes(&set, name, R_OK)); });
  if (exited_with(outcome, child_cannot_run))
    GTEST_SKIP() << "no room in the address space for a name of " << length << " bytes";
  EXPECT_TRUE(exited_with(outcome, 1)) << outcome.status;
  EXPECT_EQ(without_tool_reports(outcome.err), out_of_memory_report(outcome, max_size));
  EXPECT_EQ(outcome.out.find("returned"), std::string::npos);
}

TEST(FindInPrefixes, PassesOverFilesWithoutExecuteAccess) {
  ScratchDir tmp;
  tmp.file("a/tool", 0644);
  tmp.file("b/tool", 0711);
  List list;
  prefix_set_from_string((tmp / "a:" + tmp / "b").c_str(), &list.set);
  EXPECT_EQ(find(list.set, "tool", X_OK), tmp / "b/tool");
  EXPECT_EQ(find(list.set, "tool", R_OK), tmp / "a/tool");
}

// Read access is never refused to root, so the lookup runs in a child that
// gives up its privileges first.
TEST(FindInPrefixes, PassesOverFilesWithoutReadAccess) {
  ScratchDir tmp;
  tmp.file("a/plugin", 0000);
  tmp.file("b/plugin", 0644);
  tmp.dir("locked/sub");
  tmp.file("locked/sub/plugin", 0644);
  chmod((tmp / "locked").c_str(), 0700);
  List list;
  prefix_set_from_string((tmp / "locked/sub:" + tmp / "a:" + tmp / "b").c_str(), &list.set);
  std::string expected = tmp / "b/plugin";

  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(77);
    char *found = find_in_prefixes(&list.set, "plugin", R_OK);
    _exit(found != nullptr && expected == found ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "cannot drop privileges to uid 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged lookup did not find " << expected;
}

TEST_F(TraceOff, LookupTraceLines) {
  ScratchDir tmp;
  std::string file = tmp.file("bin/tool", 0755);
  List empty;
  List list;
  prefix_set_append(&list.set, (tmp / "bin/").c_str());
  set_find_debug(true);
  struct Case {
    const prefix_set *set;
    std::string name;
    std::string found;
    std::string trace;
  } cases[] = {
      {&empty.set, "tool", "(null)", "Looking for 'tool'\n  - failed: no entries in prefix list\n"},
      {&list.set, "tool", file, "Looking for 'tool'\n"},
      {&list.set, "absent", "(null)", "Looking for 'absent'\n"},
      {&empty.set, file, file, "Looking for '" + file + "'\n  - found: absolute path\n"},
      {&list.set, "/nonexistent/tool", "(null)",
       "Looking for '/nonexistent/tool'\n  - failed to locate using absolute path\n"},
      {&empty.set, "/nonexistent/tool", "(null)",
       "Looking for '/nonexistent/tool'\n  - failed to locate using absolute path\n"
       "  - failed: no entries in prefix list\n"},
  };
  for (const Case &c : cases) {
    std::string found;
    std::string trace = capture_stderr([&] { found = find(*c.set, c.name, X_OK); });
    EXPECT_EQ(found, c.found) << "name " << c.name;
    EXPECT_EQ(trace, c.trace) << "name " << c.name;
  }
}

TEST_F(TraceOff, FillingTraceLines) {
  const char *var = "ZOR_PATHS_TEST_VAR";
  List list;
  set_find_debug(true);
  EXPECT_EQ(capture_stderr([&] { prefix_set_from_string("a::/b/", &list.set); }),
            "Convert string 'a::/b/' into prefixes, separator = ':'\n"
            "  - add prefix: a/\n  - add prefix: ./\n  - add prefix: /b/\n");
  EXPECT_EQ(capture_stderr([&] { prefix_set_append(&list.set, "c"); }), "");
  {
    ScopedEnv env(var, nullptr);
    EXPECT_EQ(capture_stderr([&] { prefix_set_from_env(var, &list.set); }), "");
  }
  {
    ScopedEnv env(var, "");
    EXPECT_EQ(capture_stderr([&] { prefix_set_from_env(var, &list.set); }),
              "Convert string '' into prefixes, separator = ':'\n  - add prefix: ./\n");
  }
  EXPECT_EQ(list.entries(), (Entries{"a/", "./", "/b/", "c", "./"}));
}

TEST_F(TraceOff, NothingIsWrittenWhileTheTraceIsOff) {
  set_find_debug(true);
  set_find_debug(false);
  List list;
  std::string trace = capture_stderr([&] {
    prefix_set_from_string("a::b", &list.set);
    std::free(find_in_prefixes(&list.set, "x", R_OK));
    List empty;
    std::free(find_in_prefixes(&empty.set, "x", R_OK));
    std::free(find_in_prefixes(&empty.set, "/nonexistent", R_OK));
  });
  EXPECT_EQ(trace, "");
}

}  // namespace
